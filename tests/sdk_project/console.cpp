// A console program in C++: a static constructor, and main's arguments.
static int constructed = 0;

struct Counter {
    Counter() { constructed += 1; }
};
static Counter counter;

int main(int argc, char** argv)
{
    if (constructed != 1 || argc != 1 || argv[1] != nullptr)
        return 1;
    return 44;
}
