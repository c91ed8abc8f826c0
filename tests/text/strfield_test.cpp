// Blank-padded fixed-length fields.
#include "text/strfield.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks that copies into fixed-length fields cut long text and pad short text with blanks. Each
// case runs through Field, which presets five '#' characters, so bytes a call left alone show up
// in the result.
constexpr char kUntouched[] = "#####";

std::string Field(void (*fill)(char *)) {
    char field[6];
    std::memcpy(field, kUntouched, sizeof field);
    fill(field);
    // The length is given explicitly, so zero bytes inside the field stay part of the compared
    // text.
    return std::string(field, 5);
}

TEST(FixedFields, StringIntoField) {
    EXPECT_EQ(Field([](char *f) { rscpuc_strfcpy(f, "ab", 5); }), "ab   ");
    EXPECT_EQ(Field([](char *f) { rscpuc_strfcpy(f, nullptr, 5); }), "     ");
    EXPECT_EQ(Field([](char *f) { rscpuc_strfcpy(f, "abcdefg", 5); }), "abcde");
    EXPECT_EQ(Field([](char *f) { rscpuc_strfcpy(f, "", 5); }), "     ");
    EXPECT_EQ(Field([](char *f) { rscpuc_strfcpy(f, "ab", 0); }), kUntouched);
    EXPECT_EQ(Field([](char *f) { rscpuc_strfcpy(f, "ab", -1); }), kUntouched);
}

TEST(FixedFields, FieldIntoField) {
    EXPECT_EQ(Field([](char *f) { rscpuc_strffcpy(f, 5, nullptr, 0); }), kUntouched);
    EXPECT_EQ(Field([](char *f) { rscpuc_strffcpy(f, 5, nullptr, 3); }), "     ");
    EXPECT_EQ(Field([](char *f) { rscpuc_strffcpy(f, 0, "ab", 2); }), kUntouched);
    // The source length decides, not a terminator: three bytes including the zero are copied, then
    // two blanks follow.
    EXPECT_EQ(Field([](char *f) { rscpuc_strffcpy(f, 5, "a\0c", 3); }), std::string("a\0c  ", 5));
    EXPECT_EQ(Field([](char *f) { rscpuc_strffcpy(f, 5, "abcdefgh", 8); }), "abcde");
    EXPECT_EQ(Field([](char *f) { rscpuc_strffcpy(f, 3, "abcdefgh", 8); }), "abc##");
    EXPECT_EQ(Field([](char *f) { rscpuc_strffcpy(f, 5, "ab", -4); }), "     ")
        << "a negative source length pads, never overruns";
}

} // namespace
