/* A C program that embeds the archive code through its two C headers:
 * extracts the old-format archive argv[3] into the current directory, then
 * argv[1] into argv[2], and prints the old reader's result and code on one
 * line, the extraction's result on the next and then its collected output.
 * Exits 3 when there is output before the first extraction. */
#include <stdio.h>
#include <stdlib.h>

#include "kab/oldkab.h"
#include "kab/qorkabapi.h"

int main(int argc, char **argv) {
    if (argc != 4 || getQORKABOutput() != NULL)
        return 3;
    int code = -1;
    char *text = NULL;
    const int ok = iaxxkabl_ExtractArchive(argv[3], 0, &code, &text);
    printf("%d %d%s%s\n", ok, code, text != NULL ? " " : "", text != NULL ? text : "");
    free(text);
    const int result = extractQORKABArchive(argv[1], argv[2]);
    const char *output = getQORKABOutput();
    printf("%d\n%s", result, output != NULL ? output : "(null)");
    return 0;
}
