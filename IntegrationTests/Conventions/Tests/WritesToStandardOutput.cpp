// Test fixture, never linked into a program: a library object that prints, which the standard-output check must
// catch. Built only to test that check.
#include <cstdio>
#include <iostream>

namespace quarnel::testsupport {

void printsStatus() {
    std::puts("status");
}

void printsCount(int count) {
    std::cout << count << '\n';
}

}  // namespace quarnel::testsupport
