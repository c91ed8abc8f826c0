/* A C program that embeds the archive code: extracts argv[1] into argv[2]
 * and prints the result, a line break and the collected output.  Exits 3
 * when there is output before the first extraction. */
#include <stdio.h>

#include "kab/qorkabapi.h"

int main(int argc, char **argv) {
    if (argc != 3 || getQORKABOutput() != NULL)
        return 3;
    const int result = extractQORKABArchive(argv[1], argv[2]);
    const char *output = getQORKABOutput();
    printf("%d\n%s", result, output != NULL ? output : "(null)");
    return 0;
}
