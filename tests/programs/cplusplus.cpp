// C++ as people write it, built with vantu-cc: classes with virtual
// functions, new and delete (sized, unsized, arrays), and a global object
// built before the entry and destroyed after it. main returns 3; only the
// global's destructor, which runs after main, ends the process with 48,
// and only when everything before it worked.
#include <vantu.h>
#include <windows.h>

namespace {

class Shape {
public:
    virtual ~Shape() = default;
    virtual int area() const = 0;
};

class Square : public Shape {
public:
    explicit Square(int side) : side(side) { }
    int area() const override { return side * side; }

private:
    int side;
};

class Box : public Shape {
public:
    Box(int width, int height) : width(width), height(height) { }
    int area() const override { return width * height; }

private:
    int width;
    int height;
};

class Tally {
public:
    Tally() : total(100) { }
    ~Tally()
    {
        vantuDebugLog(L"tally %u", static_cast<uint64_t>(total), 0);
        ExitProcess(total == 9 + 10 + 10 ? 48 : 2);
    }
    int total;
};

Tally tally;

// Kept out of line so that the compiler cannot see which shape it gets.
__attribute__((noinline)) int areaOf(const Shape& shape) { return shape.area(); }

} // namespace

int main()
{
    if (tally.total != 100)
        return 1; // the global's constructor did not run
    Shape* shapes[] = {new Square(3), new Box(2, 5)};
    int total = 0;
    for (Shape* shape : shapes) {
        total += areaOf(*shape);
        delete shape;
    }
    int* numbers = new int[4]{1, 2, 3, 4};
    for (int i = 0; i < 4; ++i)
        total += numbers[i];
    delete[] numbers;
    tally.total = total;
    return 3;
}
