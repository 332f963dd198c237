/* The base of the cart: the program that the device starts and that finds
 * the packed files behind itself (examples/loader shows how). Here it is a
 * stand-in built for the build machine; a real cart's build compiles it
 * with the device's compiler and makes a raw binary of it (objcopy -O
 * binary) to serve as the base. */
#include <stdio.h>

int main(void) {
    puts("cart boot code");
    return 0;
}
