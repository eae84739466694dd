// An empty program: the carrier of a version resource under test.
int main() {
    return 0;
}
