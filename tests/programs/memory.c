/* What the compilers turn into calls of memcpy and memset (a local array
 * initialised from a string, a structure cleared with "= {0}" and copied
 * whole), and memmove and memcmp called by name; with OWN_MEMCPY it
 * defines memcpy itself. Returns 47 when every byte is where C puts it, or
 * the number of the first check that failed. */
#include <stddef.h>

void* memmove(void* destination, const void* source, size_t count);
int memcmp(const void* first, const void* second, size_t count);

#ifdef OWN_MEMCPY
/* The program's own memcpy takes the place of the start-up library's; the
 * other three still come from the library. Volatile, so that the loop is
 * never turned into a call of memcpy itself. */
void* memcpy(void* destination, const void* source, size_t count)
{
    volatile unsigned char* to = destination;
    const volatile unsigned char* from = source;
    while (count-- > 0)
        *to++ = *from++;
    return destination;
}
#endif

/* Makes the compiler assume the bytes at pointer are read and changed
 * here, so that it writes them for real and reads them back after. */
#define ESCAPE(pointer) __asm__ volatile("" : : "r"(pointer) : "memory")

/* Large enough that both compilers call a function rather than store
 * inline. */
struct Large {
    int values[1024];
    const char* name;
};

int main(int argc, char** argv)
{
    char greeting[512] = "a local array initialised from a constant string";
    struct Large cleared = {0};
    struct Large source;
    struct Large copy;
    char overlap[] = "0123456789";
    (void)argv;

    ESCAPE(greeting);
    if (greeting[0] != 'a' || greeting[47] != 'g' || greeting[48] != 0 || greeting[511] != 0)
        return 1;
    ESCAPE(&cleared);
    for (int i = 0; i < 1024; ++i)
        if (cleared.values[i] != 0)
            return 2;
    for (int i = 0; i < 1024; ++i)
        source.values[i] = argc + i;
    source.name = greeting;
    ESCAPE(&source);
    copy = source;
    ESCAPE(&copy);
    if (copy.values[0] != 1 || copy.values[1023] != 1024 || copy.name != greeting)
        return 3;
    ESCAPE(overlap);
    memmove(overlap + 2, overlap, 8);
    if (memcmp(overlap, "0101234567", 11) != 0)
        return 4;
    memmove(overlap, overlap + 2, 8);
    if (memcmp(overlap, "0123456767", 11) != 0)
        return 5;
    if (memcmp(argv[0], "exe", 4) != 0 || memcmp(argv[0], "exf", 3) >= 0 || memcmp(argv[0], "exd", 3) <= 0)
        return 6;
    return 47;
}
