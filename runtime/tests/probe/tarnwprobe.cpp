// A tiny shared library that the shared-library loader's tests load by path.
extern "C" __attribute__((visibility("default"))) int tarnwprobe_answer(int x) { return x * 2 + 1; }
