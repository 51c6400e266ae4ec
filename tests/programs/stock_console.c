/* A console program built with mingw-w64's own C runtime and no flags:
 * the runtime's start-up calls main; printf writes through the runtime. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    int* squares = malloc(4 * sizeof *squares);
    int i, sum = 0;
    for (i = 0; i < 4; ++i)
        squares[i] = i * i;
    for (i = 0; i < 4; ++i)
        sum += squares[i];
    (void)argv;
    printf("hello from main: %d arguments\n", argc);
    printf("sum of squares %d\n", sum);
    free(squares);
    return sum;
}
