// Holds the precompiled header that programs reuse; it has no code of its own.
int main() { return 0; }
