/* A console program built with mingw-w64's own C runtime that ends through
 * abort, which the runtime treats as never returning. */
#include <stdlib.h>

int main(void) { abort(); }
