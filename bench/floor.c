/* The floor of the whole-process benchmark: a native messaging loop with
 * nothing else in it. It reads each frame and answers with a fixed response,
 * parsing no JSON and linking nothing but the C library. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
    static const char response[] = "{\"id\":\"1\",\"ok\":true,\"result\":{}}";
    const uint32_t responseLength = sizeof response - 1;
    char *body = NULL;
    uint32_t length;

    while (fread(&length, sizeof length, 1, stdin) == 1) {
        if (length - 1u > 0xFFFFFu) {
            break;
        }
        body = realloc(body, length);
        if (!body || fread(body, 1, length, stdin) != length) {
            break;
        }
        if (fwrite(&responseLength, sizeof responseLength, 1, stdout) != 1
            || fwrite(response, 1, responseLength, stdout) != responseLength
            || fflush(stdout) != 0) {
            free(body);
            return 1;
        }
    }
    free(body);
    return 0;
}
