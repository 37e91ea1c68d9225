// Process entry of the Kanvo client.
#include <cstdio>

int main() {
  std::fputs("墨岚Kanvo\n", stdout);
  return 0;
}
