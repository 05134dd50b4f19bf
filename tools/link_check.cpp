// The entry of the link checks: one layer's library linked whole with only the libraries it
// may use. Nothing runs; the link itself is the check.
int main() {
  return 0;
}
