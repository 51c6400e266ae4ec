// A C++ program whose static constructors must run before main, in order:
// it returns 45 when both ran once, first to last.
static int trail = 0;

struct Step {
    explicit Step(int digit) { trail = trail * 10 + digit; }
};

static Step first(1);
static Step second(2);

int main() { return trail == 12 ? 45 : 1; }
