// A launcher release as broken as they come: it starts and ends at once, before it could hold
// the folder or show anything. The Windows demo walk offers it as a signed launcher update.
int main() {
  return 0;
}
