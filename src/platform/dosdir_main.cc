// dosdir [PATH]: lists a DOS directory as the program sees it.
int main() { return 0; }
