// Entry point of koldar.
int main() { return 0; }
