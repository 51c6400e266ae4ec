// A pure virtual function called from its abstract base's constructor,
// while the object is still only the base: the call reaches
// __cxa_pure_virtual, which crashes under its own name. (Built with -O0:
// gcc would otherwise guess the only override and call it.)
namespace {

class Base {
public:
    // Out of line, so that the compiler cannot see past the base's own
    // virtual table, which is the object's while this runs.
    __attribute__((noinline)) Base() { callIt(); }
    virtual ~Base() = default;
    virtual int value() const = 0;
    __attribute__((noinline)) void callIt()
    {
        Base* volatile self = this;
        result = self->value();
    }
    int result = 0;
};

class Derived : public Base {
public:
    int value() const override { return 5; }
};

} // namespace

int main()
{
    Derived derived;
    return derived.result;
}
