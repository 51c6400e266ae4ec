/* A program to debug with gdb: it breaks in add, shows add's argument and
 * local, returns 42 from it, steps over a kernel call (GetTickCount is a
 * logging stub, so a kernel call) and ends with add's result. With CRASH it
 * writes through a null pointer first. Built with debug information by
 * vantu-cc (clang and gcc) and by mingw-w64 with its own C runtime. The
 * tests find the lines by the comments that end them. */
#include <windows.h>

static int* volatile nowhere;

__attribute__((noinline)) int add(int a, int b)
{
    int sum = a + b; /* first line of add */
    GetTickCount();
    return sum * 2;
}

__attribute__((noinline)) void writeNowhere(void)
{
    *nowhere = 1; /* the faulting line */
}

int main(void)
{
    int local = 20;
    int result = add(local, 1);
    GetTickCount(); /* the kernel call stepped over */
#ifdef CRASH
    writeNowhere(); /* the call of the faulting function */
#endif
    return result; /* after the kernel call */
}
