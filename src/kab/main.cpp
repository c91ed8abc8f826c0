// Entry of the qorkab program.
int main() { return 0; }
