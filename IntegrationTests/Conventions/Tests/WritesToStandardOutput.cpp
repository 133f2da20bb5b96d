// A library object that prints, as the standard-output check must catch it. Built only to test that check.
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
