// Placeholder until the page store lands.
int main() { return 0; }
