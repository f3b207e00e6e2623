/* A native library for the extension tests: one exported function per call shape, an initialise
   entry that tries the runner interface table and keeps what it saw, a callback registration that
   counts its calls, and a counter that starts again at 1 when the library is loaded afresh. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include "Files/Extension/Extension_Interface.h"

/* The one result buffer of all the text functions. Each call overwrites it, so a caller has to use
   or copy a result before calling the next. */
static char s_text[512];
/* Static data starts afresh with each load of the library, so a first result of 1 shows that it
   was really unloaded and loaded again. */
static int s_counter = 0;
static int s_callbacks = 0;
static int s_helper = 0;
/* Keeps this text until ZPExtensionInitialise runs, so a test can tell a skipped initialise call
   from one that ran. */
static char s_init[512] = "not called";

/* Appends one argument to s_text: a number as %g, a text in quotes. */
static void put_number(double d) {
    /* The end of the text is looked up on each call, and a comma goes in front of every argument
       but the first. The size passed is what is left of the buffer, so a long result is cut, not
       overrun. %g keeps six significant digits: 1234567 becomes 1.23457e+06. */
    size_t n = strlen(s_text);
    snprintf(s_text + n, sizeof s_text - n, "%s%g", n ? "," : "", d);
}
static void put_text(const char* t) {
    size_t n = strlen(s_text);
    /* A null pointer shows as '(null)' and an empty text as '', so the two can be told apart. */
    snprintf(s_text + n, sizeof s_text - n, "%s'%s'", n ? "," : "", t ? t : "(null)");
}
/* A number result: each argument weighted by its position, a text counting its first byte. */
static double weigh_number(int i, double d) {
    /* The weight makes the order visible: arguments 1, 2 give 1 + 4 = 5, but 2, 1 give 2 + 2 = 4. */
    return (i + 1) * d;
}
static double weigh_text(int i, const char* t) {
    /* The cast keeps bytes from 0x80 up positive, so 0xFF counts as 255. A null or empty text
       counts as -1 times its weight and cannot be taken for a number 0. */
    return (i + 1) * (t && t[0] ? (double)(unsigned char)t[0] : -1.0);
}

/* In these names d or s is the result type, number or text. The first figure is the argument
   count, and the second is a bit mask in which bit i is set when argument i is a text. With no
   arguments, a fixed 42 shows that the result came through. */
double shape_d_0_0(void) {
    return 42.0;
}
/* Gives an empty text, which is not the same as the null pointer from null_text. */
const char* shape_s_0_0(void) {
    s_text[0] = 0;
    return s_text;
}
double shape_d_1_0(double a0) {
    return weigh_number(0, a0);
}
const char* shape_s_1_0(double a0) {
    /* Each text function clears the buffer first; without this its arguments would be appended to
       the previous result. */
    s_text[0] = 0;
    put_number(a0);
    return s_text;
}
/* Mask 1 is bit 0. "A" gives its byte value 65, a null pointer gives -1. */
double shape_d_1_1(const char* a0) {
    return weigh_text(0, a0);
}
const char* shape_s_1_1(const char* a0) {
    s_text[0] = 0;
    put_text(a0);
    return s_text;
}
/* Arguments 3, 4 give 3 + 8 = 11. */
double shape_d_2_0(double a0, double a1) {
    return weigh_number(0, a0) + weigh_number(1, a1);
}
/* Arguments 3, 4 give the text 3,4 without spaces. */
const char* shape_s_2_0(double a0, double a1) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    return s_text;
}
/* Arguments "A", 2 give 65 + 4 = 69. */
double shape_d_2_1(const char* a0, double a1) {
    return weigh_text(0, a0) + weigh_number(1, a1);
}
const char* shape_s_2_1(const char* a0, double a1) {
    s_text[0] = 0;
    put_text(a0);
    put_number(a1);
    return s_text;
}
/* Mask 2 is bit 1, the second argument. Common 64-bit calling conventions pass numbers and
   pointers in different kinds of registers, so a caller needs the right prototype for each mask.
   Arguments 2, "A" give 2 + 130 = 132. */
double shape_d_2_2(double a0, const char* a1) {
    return weigh_number(0, a0) + weigh_text(1, a1);
}
/* Arguments 2, "A" give 2,'A' and the quotes show which argument arrived as a text. */
const char* shape_s_2_2(double a0, const char* a1) {
    s_text[0] = 0;
    put_number(a0);
    put_text(a1);
    return s_text;
}
/* Swapped texts are noticed: "A", "B" give 65 + 132 = 197, but "B", "A" give 66 + 130 = 196. */
double shape_d_2_3(const char* a0, const char* a1) {
    return weigh_text(0, a0) + weigh_text(1, a1);
}
const char* shape_s_2_3(const char* a0, const char* a1) {
    s_text[0] = 0;
    put_text(a0);
    put_text(a1);
    return s_text;
}
/* Arguments 1, 2, 3 give 1 + 4 + 9 = 14. */
double shape_d_3_0(double a0, double a1, double a2) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2);
}
const char* shape_s_3_0(double a0, double a1, double a2) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    return s_text;
}
/* Arguments "A", 1, 1 give 65 + 2 + 3 = 70. */
double shape_d_3_1(const char* a0, double a1, double a2) {
    return weigh_text(0, a0) + weigh_number(1, a1) + weigh_number(2, a2);
}
const char* shape_s_3_1(const char* a0, double a1, double a2) {
    s_text[0] = 0;
    put_text(a0);
    put_number(a1);
    put_number(a2);
    return s_text;
}
/* Arguments 1, "A", 1 give 1 + 130 + 3 = 134. */
double shape_d_3_2(double a0, const char* a1, double a2) {
    return weigh_number(0, a0) + weigh_text(1, a1) + weigh_number(2, a2);
}
const char* shape_s_3_2(double a0, const char* a1, double a2) {
    s_text[0] = 0;
    put_number(a0);
    put_text(a1);
    put_number(a2);
    return s_text;
}
/* Mask 3 is bits 0 and 1, so "A", "A", 1 give 65 + 130 + 3 = 198. */
double shape_d_3_3(const char* a0, const char* a1, double a2) {
    return weigh_text(0, a0) + weigh_text(1, a1) + weigh_number(2, a2);
}
/* The sum alone can be the same for two shapes; the listed text also shows the kind and place of
   each argument. */
const char* shape_s_3_3(const char* a0, const char* a1, double a2) {
    s_text[0] = 0;
    put_text(a0);
    put_text(a1);
    put_number(a2);
    return s_text;
}
/* Mask 4 is bit 2. Arguments 1, 1, "A" give 1 + 2 + 195 = 198. */
double shape_d_3_4(double a0, double a1, const char* a2) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_text(2, a2);
}
const char* shape_s_3_4(double a0, double a1, const char* a2) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_text(a2);
    return s_text;
}
/* Mask 5 is bits 0 and 2, with the number between the texts: "A", 1, "A" give 65 + 2 + 195 = 262. */
double shape_d_3_5(const char* a0, double a1, const char* a2) {
    return weigh_text(0, a0) + weigh_number(1, a1) + weigh_text(2, a2);
}
const char* shape_s_3_5(const char* a0, double a1, const char* a2) {
    s_text[0] = 0;
    put_text(a0);
    put_number(a1);
    put_text(a2);
    return s_text;
}
/* Mask 6 is bits 1 and 2: 1, "A", "A" give 1 + 130 + 195 = 326. */
double shape_d_3_6(double a0, const char* a1, const char* a2) {
    return weigh_number(0, a0) + weigh_text(1, a1) + weigh_text(2, a2);
}
const char* shape_s_3_6(double a0, const char* a1, const char* a2) {
    s_text[0] = 0;
    put_number(a0);
    put_text(a1);
    put_text(a2);
    return s_text;
}
/* All three bits are set: "A" three times gives 65 * (1 + 2 + 3) = 390. */
double shape_d_3_7(const char* a0, const char* a1, const char* a2) {
    return weigh_text(0, a0) + weigh_text(1, a1) + weigh_text(2, a2);
}
const char* shape_s_3_7(const char* a0, const char* a1, const char* a2) {
    s_text[0] = 0;
    put_text(a0);
    put_text(a1);
    put_text(a2);
    return s_text;
}
/* Arguments 1, 2, 3, 4 give 1 + 4 + 9 + 16 = 30. */
double shape_d_4_0(double a0, double a1, double a2, double a3) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3);
}
const char* shape_s_4_0(double a0, double a1, double a2, double a3) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    return s_text;
}
/* Arguments "A", 1, 1, 1 give 65 + 2 + 3 + 4 = 74. */
double shape_d_4_1(const char* a0, double a1, double a2, double a3) {
    return weigh_text(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3);
}
const char* shape_s_4_1(const char* a0, double a1, double a2, double a3) {
    s_text[0] = 0;
    put_text(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    return s_text;
}
/* Arguments 1, "A", 1, 1 give 1 + 130 + 3 + 4 = 138. */
double shape_d_4_2(double a0, const char* a1, double a2, double a3) {
    return weigh_number(0, a0) + weigh_text(1, a1) + weigh_number(2, a2) + weigh_number(3, a3);
}
const char* shape_s_4_2(double a0, const char* a1, double a2, double a3) {
    s_text[0] = 0;
    put_number(a0);
    put_text(a1);
    put_number(a2);
    put_number(a3);
    return s_text;
}
/* Arguments "A", "A", 1, 1 give 65 + 130 + 3 + 4 = 202. */
double shape_d_4_3(const char* a0, const char* a1, double a2, double a3) {
    return weigh_text(0, a0) + weigh_text(1, a1) + weigh_number(2, a2) + weigh_number(3, a3);
}
const char* shape_s_4_3(const char* a0, const char* a1, double a2, double a3) {
    s_text[0] = 0;
    put_text(a0);
    put_text(a1);
    put_number(a2);
    put_number(a3);
    return s_text;
}
/* Arguments 1, 1, "A", 1 give 1 + 2 + 195 + 4 = 202. */
double shape_d_4_4(double a0, double a1, const char* a2, double a3) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_text(2, a2) + weigh_number(3, a3);
}
const char* shape_s_4_4(double a0, double a1, const char* a2, double a3) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_text(a2);
    put_number(a3);
    return s_text;
}
/* Texts and numbers alternate: "A", 1, "A", 1 give 65 + 2 + 195 + 4 = 266. */
double shape_d_4_5(const char* a0, double a1, const char* a2, double a3) {
    return weigh_text(0, a0) + weigh_number(1, a1) + weigh_text(2, a2) + weigh_number(3, a3);
}
const char* shape_s_4_5(const char* a0, double a1, const char* a2, double a3) {
    s_text[0] = 0;
    put_text(a0);
    put_number(a1);
    put_text(a2);
    put_number(a3);
    return s_text;
}
/* Arguments 1, "A", "A", 1 give 1 + 130 + 195 + 4 = 330. */
double shape_d_4_6(double a0, const char* a1, const char* a2, double a3) {
    return weigh_number(0, a0) + weigh_text(1, a1) + weigh_text(2, a2) + weigh_number(3, a3);
}
const char* shape_s_4_6(double a0, const char* a1, const char* a2, double a3) {
    s_text[0] = 0;
    put_number(a0);
    put_text(a1);
    put_text(a2);
    put_number(a3);
    return s_text;
}
/* Bits 0 to 2 are set: three times "A" and then 1 give 390 + 4 = 394. */
double shape_d_4_7(const char* a0, const char* a1, const char* a2, double a3) {
    return weigh_text(0, a0) + weigh_text(1, a1) + weigh_text(2, a2) + weigh_number(3, a3);
}
const char* shape_s_4_7(const char* a0, const char* a1, const char* a2, double a3) {
    s_text[0] = 0;
    put_text(a0);
    put_text(a1);
    put_text(a2);
    put_number(a3);
    return s_text;
}
/* Mask 8 is bit 3, the last argument: 1, 1, 1, "A" give 1 + 2 + 3 + 260 = 266. */
double shape_d_4_8(double a0, double a1, double a2, const char* a3) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_text(3, a3);
}
const char* shape_s_4_8(double a0, double a1, double a2, const char* a3) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_text(a3);
    return s_text;
}
/* Mask 9 is 8 + 1, so the outer two are texts: "A", 1, 1, "A" give 65 + 2 + 3 + 260 = 330. */
double shape_d_4_9(const char* a0, double a1, double a2, const char* a3) {
    return weigh_text(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_text(3, a3);
}
const char* shape_s_4_9(const char* a0, double a1, double a2, const char* a3) {
    s_text[0] = 0;
    put_text(a0);
    put_number(a1);
    put_number(a2);
    put_text(a3);
    return s_text;
}
/* Mask 10 is 8 + 2, so the second and fourth are texts: 1, "A", 1, "A" give 1 + 130 + 3 + 260 =
   394. */
double shape_d_4_10(double a0, const char* a1, double a2, const char* a3) {
    return weigh_number(0, a0) + weigh_text(1, a1) + weigh_number(2, a2) + weigh_text(3, a3);
}
const char* shape_s_4_10(double a0, const char* a1, double a2, const char* a3) {
    s_text[0] = 0;
    put_number(a0);
    put_text(a1);
    put_number(a2);
    put_text(a3);
    return s_text;
}
/* Mask 11 is 8 + 2 + 1, so only a2 is a number: "A", "A", 1, "A" give 65 + 130 + 3 + 260 = 458. */
double shape_d_4_11(const char* a0, const char* a1, double a2, const char* a3) {
    return weigh_text(0, a0) + weigh_text(1, a1) + weigh_number(2, a2) + weigh_text(3, a3);
}
const char* shape_s_4_11(const char* a0, const char* a1, double a2, const char* a3) {
    s_text[0] = 0;
    put_text(a0);
    put_text(a1);
    put_number(a2);
    put_text(a3);
    return s_text;
}
/* Mask 12 is 8 + 4, so the last two are texts: 1, 1, "A", "A" give 1 + 2 + 195 + 260 = 458. */
double shape_d_4_12(double a0, double a1, const char* a2, const char* a3) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_text(2, a2) + weigh_text(3, a3);
}
const char* shape_s_4_12(double a0, double a1, const char* a2, const char* a3) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_text(a2);
    put_text(a3);
    return s_text;
}
/* Mask 13 is 8 + 4 + 1, so only a1 is a number: "A", 1, "A", "A" give 65 + 2 + 195 + 260 = 522. */
double shape_d_4_13(const char* a0, double a1, const char* a2, const char* a3) {
    return weigh_text(0, a0) + weigh_number(1, a1) + weigh_text(2, a2) + weigh_text(3, a3);
}
const char* shape_s_4_13(const char* a0, double a1, const char* a2, const char* a3) {
    s_text[0] = 0;
    put_text(a0);
    put_number(a1);
    put_text(a2);
    put_text(a3);
    return s_text;
}
/* Mask 14 is 8 + 4 + 2, so only a0 is a number: 1, "A", "A", "A" give 1 + 130 + 195 + 260 = 586. */
double shape_d_4_14(double a0, const char* a1, const char* a2, const char* a3) {
    return weigh_number(0, a0) + weigh_text(1, a1) + weigh_text(2, a2) + weigh_text(3, a3);
}
const char* shape_s_4_14(double a0, const char* a1, const char* a2, const char* a3) {
    s_text[0] = 0;
    put_number(a0);
    put_text(a1);
    put_text(a2);
    put_text(a3);
    return s_text;
}
/* Mask 15 sets all four bits: "A" four times gives 65 * 10 = 650. */
double shape_d_4_15(const char* a0, const char* a1, const char* a2, const char* a3) {
    return weigh_text(0, a0) + weigh_text(1, a1) + weigh_text(2, a2) + weigh_text(3, a3);
}
/* Four long texts can exceed the buffer; the result is then cut at 511 characters. */
const char* shape_s_4_15(const char* a0, const char* a1, const char* a2, const char* a3) {
    s_text[0] = 0;
    put_text(a0);
    put_text(a1);
    put_text(a2);
    put_text(a3);
    return s_text;
}
/* From five arguments on there are only numbers, so the name carries the count and no mask. Five
   ones give 1 + 2 + 3 + 4 + 5 = 15. */
double numbers_d_5(double a0, double a1, double a2, double a3, double a4) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4);
}
const char* numbers_s_5(double a0, double a1, double a2, double a3, double a4) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    return s_text;
}
/* Six ones give 21; the numbers 1 to 6 in order give the sum of their squares, 91. */
double numbers_d_6(double a0, double a1, double a2, double a3, double a4, double a5) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5);
}
const char* numbers_s_6(double a0, double a1, double a2, double a3, double a4, double a5) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    return s_text;
}
/* Seven ones give 28, so a lost last argument would show as 21. */
double numbers_d_7(double a0, double a1, double a2, double a3, double a4, double a5, double a6) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5) + weigh_number(6, a6);
}
const char* numbers_s_7(double a0, double a1, double a2, double a3, double a4, double a5, double a6) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    put_number(a6);
    return s_text;
}
/* Eight ones give 36. Eight is also the number of floating-point arguments that the System V
   x86-64 convention passes in registers. */
double numbers_d_8(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5) + weigh_number(6, a6) + weigh_number(7, a7);
}
const char* numbers_s_8(double a0, double a1, double a2, double a3, double a4, double a5, double a6,
                        double a7) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    put_number(a6);
    put_number(a7);
    return s_text;
}
/* On System V x86-64 the ninth number is the first to travel on the stack. Nine ones give 45. */
double numbers_d_9(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7,
                   double a8) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5) + weigh_number(6, a6) + weigh_number(7, a7) +
           weigh_number(8, a8);
}
const char* numbers_s_9(double a0, double a1, double a2, double a3, double a4, double a5, double a6,
                        double a7, double a8) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    put_number(a6);
    put_number(a7);
    put_number(a8);
    return s_text;
}
/* Ten ones give 55. */
double numbers_d_10(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7,
                    double a8, double a9) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5) + weigh_number(6, a6) + weigh_number(7, a7) +
           weigh_number(8, a8) + weigh_number(9, a9);
}
/* The listed text shows each value at its place, so a swap between register and stack arguments
   can be read off directly. */
const char* numbers_s_10(double a0, double a1, double a2, double a3, double a4, double a5, double a6,
                         double a7, double a8, double a9) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    put_number(a6);
    put_number(a7);
    put_number(a8);
    put_number(a9);
    return s_text;
}
/* Eleven ones give 66. */
double numbers_d_11(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7,
                    double a8, double a9, double a10) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5) + weigh_number(6, a6) + weigh_number(7, a7) +
           weigh_number(8, a8) + weigh_number(9, a9) + weigh_number(10, a10);
}
const char* numbers_s_11(double a0, double a1, double a2, double a3, double a4, double a5, double a6,
                         double a7, double a8, double a9, double a10) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    put_number(a6);
    put_number(a7);
    put_number(a8);
    put_number(a9);
    put_number(a10);
    return s_text;
}
/* Twelve ones give 78. */
double numbers_d_12(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7,
                    double a8, double a9, double a10, double a11) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5) + weigh_number(6, a6) + weigh_number(7, a7) +
           weigh_number(8, a8) + weigh_number(9, a9) + weigh_number(10, a10) + weigh_number(11, a11);
}
const char* numbers_s_12(double a0, double a1, double a2, double a3, double a4, double a5, double a6,
                         double a7, double a8, double a9, double a10, double a11) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    put_number(a6);
    put_number(a7);
    put_number(a8);
    put_number(a9);
    put_number(a10);
    put_number(a11);
    return s_text;
}
/* Thirteen ones give 91. */
double numbers_d_13(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7,
                    double a8, double a9, double a10, double a11, double a12) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5) + weigh_number(6, a6) + weigh_number(7, a7) +
           weigh_number(8, a8) + weigh_number(9, a9) + weigh_number(10, a10) + weigh_number(11, a11) +
           weigh_number(12, a12);
}
const char* numbers_s_13(double a0, double a1, double a2, double a3, double a4, double a5, double a6,
                         double a7, double a8, double a9, double a10, double a11, double a12) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    put_number(a6);
    put_number(a7);
    put_number(a8);
    put_number(a9);
    put_number(a10);
    put_number(a11);
    put_number(a12);
    return s_text;
}
/* Fourteen ones give 105. */
double numbers_d_14(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7,
                    double a8, double a9, double a10, double a11, double a12, double a13) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5) + weigh_number(6, a6) + weigh_number(7, a7) +
           weigh_number(8, a8) + weigh_number(9, a9) + weigh_number(10, a10) + weigh_number(11, a11) +
           weigh_number(12, a12) + weigh_number(13, a13);
}
const char* numbers_s_14(double a0, double a1, double a2, double a3, double a4, double a5, double a6,
                         double a7, double a8, double a9, double a10, double a11, double a12, double a13) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    put_number(a6);
    put_number(a7);
    put_number(a8);
    put_number(a9);
    put_number(a10);
    put_number(a11);
    put_number(a12);
    put_number(a13);
    return s_text;
}
/* Fifteen ones give 120. */
double numbers_d_15(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7,
                    double a8, double a9, double a10, double a11, double a12, double a13, double a14) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5) + weigh_number(6, a6) + weigh_number(7, a7) +
           weigh_number(8, a8) + weigh_number(9, a9) + weigh_number(10, a10) + weigh_number(11, a11) +
           weigh_number(12, a12) + weigh_number(13, a13) + weigh_number(14, a14);
}
const char* numbers_s_15(double a0, double a1, double a2, double a3, double a4, double a5, double a6,
                         double a7, double a8, double a9, double a10, double a11, double a12, double a13,
                         double a14) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    put_number(a6);
    put_number(a7);
    put_number(a8);
    put_number(a9);
    put_number(a10);
    put_number(a11);
    put_number(a12);
    put_number(a13);
    put_number(a14);
    return s_text;
}
/* The longest shape: sixteen ones give 136, and 1 to 16 in order give 1496. */
double numbers_d_16(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7,
                    double a8, double a9, double a10, double a11, double a12, double a13, double a14,
                    double a15) {
    return weigh_number(0, a0) + weigh_number(1, a1) + weigh_number(2, a2) + weigh_number(3, a3) +
           weigh_number(4, a4) + weigh_number(5, a5) + weigh_number(6, a6) + weigh_number(7, a7) +
           weigh_number(8, a8) + weigh_number(9, a9) + weigh_number(10, a10) + weigh_number(11, a11) +
           weigh_number(12, a12) + weigh_number(13, a13) + weigh_number(14, a14) + weigh_number(15, a15);
}
/* A %g number takes at most 13 characters, as in -1.23457e+308, so sixteen of them with 15 commas
   need no more than 223 and always fit in s_text. */
const char* numbers_s_16(double a0, double a1, double a2, double a3, double a4, double a5, double a6,
                         double a7, double a8, double a9, double a10, double a11, double a12, double a13,
                         double a14, double a15) {
    s_text[0] = 0;
    put_number(a0);
    put_number(a1);
    put_number(a2);
    put_number(a3);
    put_number(a4);
    put_number(a5);
    put_number(a6);
    put_number(a7);
    put_number(a8);
    put_number(a9);
    put_number(a10);
    put_number(a11);
    put_number(a12);
    put_number(a13);
    put_number(a14);
    put_number(a15);
    return s_text;
}

/* A text function that returns no text at all, so the caller has to cope with a null result. */
const char* null_text(void) {
    return NULL;
}
double counter(void) {
    /* Counts before returning, so the first call after a load gives 1. */
    return ++s_counter;
}
double callbacks_count(void) {
    return s_callbacks;
}
double helper_count(void) {
    return s_helper;
}
const char* init_report(void) {
    return s_init;
}

/* The runner hands over its event routines; counted to show it happens once per loaded library. */
void RegisterCallbacks(void* post, void* create_map, void* add_real, void* add_string) {
    /* A call counts only if all four routines are given; with a null among them the count stays as
       it was. */
    if (post && create_map && add_real && add_string) ++s_callbacks;
}
/* A name that merely contains the registration name is an ordinary function. */
double MyRegisterCallbacksHelper(void) {
    /* Has a counter of its own, so a call made here by mistake for the registration shows in
       helper_count and not in callbacks_count. */
    return ++s_helper;
}

/* Tries the table entries once, in order, and writes the results into s_init for init_report to
   return later. size is the table's size in bytes. The table pointer is not kept after the return. */
void ZPExtensionInitialise(const ZPRunnerInterface* t, uint64_t size) {
    char small[4], room[4096], b64[16];
    /* "YWJj" and its terminator take 5 bytes, and the real buffer has 16. The limits 7 and 8 are
       passed only to record how the function answers at each. */
    int b64_short = t->ExtBase64Encode("abc", 3, b64, 7);
    int b64_fits = t->ExtBase64Encode("abc", 3, b64, 8);
    /* "data.bin" alone needs 9 bytes with its terminator, so 4 bytes cannot hold the name. */
    int bundle_small = t->ExtBundleFileName(small, (int32_t)sizeof small, "data.bin");
    int bundle_room = t->ExtBundleFileName(room, (int32_t)sizeof room, "data.bin");
    /* No map was created here, so 123456 is not an id that this library received from the runner. */
    int map_bad = t->DS_MapAddReal(123456, "k", 1.0);
    double reals[3] = {1, 2, 3};
    double value[2] = {0, 0}; /* a runner value: the number 0 */
    t->ExtMakeArrayFromReals((RValue*)value, 3, reals);
    /* Read before the value is released; the second reading below shows what the length call says
       once the array is gone. */
    int length = t->ExtArrayLength((RValue*)value);
    t->ExtFreeToUndefined((RValue*)value);
    int number_length = t->ExtArrayLength((RValue*)value);
    char* copy = t->DuplicateString("dup");
    /* Compared before the copy is freed. The copy came from the runner, so it goes back through
       the runner's FreeMemory and not through free(). */
    int dup_ok = copy && strcmp(copy, "dup") == 0;
    t->FreeMemory(copy);
    /* b64 is printed only if the second encode returned a non-zero result, otherwise "-" takes its
       place. For the large bundle buffer only the return value is reported, not the path. */
    snprintf(s_init, sizeof s_init,
             "size=%llu slot31=%d b64_short=%d b64_fits=%d b64=%s bundle_small=%d small='%s' bundle_room=%d "
             "map_bad=%d length=%d undefined_length=%d dup=%d",
             (unsigned long long)size, t->reserved31 == NULL, b64_short, b64_fits, b64_fits ? b64 : "-",
             bundle_small, small, bundle_room, map_bad, length, number_length, dup_ok);
    /* The slot count is the byte size divided by the pointer size: 256 bytes with 8-byte pointers
       would be 32 slots. */
    t->ConsolePrintDebug("fixture initialised with %d slots\n", (int)(size / sizeof(void*)));
}
