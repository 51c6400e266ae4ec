/* Linked at ntdll's own base, which is always taken: it runs correctly only
 * if the loader applied its base relocations (an absolute function pointer
 * and an absolute string pointer in its data). Exit code 0 when they were. */
static int seven(void) { return 7; }
static int (*const volatile table[])(void) = {seven};
static const char* const volatile text = "relocated";

int __stdcall programEntry(void* a, void* b, void* c, int d)
{
    (void)a, (void)b, (void)c, (void)d;
    return table[0]() == 7 && text[0] == 'r' ? 0 : 1;
}
