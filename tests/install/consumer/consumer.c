/* Links against the installed library and calls it with no board attached. */
#include <QuillmarUsb.h>
#include <stdio.h>

int main(void) {
    int found = QuillmarUsb_Find();
    printf("boards: %d\n", found);
    return found == 0 ? 0 : 1;
}
