// A translation library for the framework's tests: towards the driver it
// upper-cases, towards the data source it lower-cases. Option 1 reports a
// message, option 2 shortens the data by one byte.
#include <ctype.h>
#include <stdint.h>
#include <string.h>

namespace {

enum { OPTION_MESSAGE = 1, OPTION_SHORTEN = 2 };

// Gives 1 when data was translated and 0 when a message was written instead; in the message case
// neither the output area nor the returned length is touched. The caller's map function sees one
// byte at a time.
int translate(uint32_t option, void *input, int32_t inputLength, void *output, int32_t outputLength,
              int32_t *returned, unsigned char *message, int16_t messageSize,
              int16_t *messageLength, int (*map)(int)) {
  if (option == OPTION_MESSAGE) {
    const char text[] = "cannot translate";
    // Cuts the text to fit with its terminator: a size of 8 gives 7 characters and the NUL at
    // message[7], while 17 or more gives all 16. The reported length leaves the NUL out.
    int16_t n =
        (int16_t)(sizeof text - 1 < (size_t)messageSize ? sizeof text - 1 : messageSize - 1);
    memcpy(message, text, (size_t)n);
    message[n] = '\0';
    *messageLength = n;
    return 0;
  }
  // Longer input is cut without an error: 10 bytes into an area of 4 translate 4 and still give 1.
  // Option 2 then reports 3, although all 4 were written.
  int32_t n = inputLength < outputLength ? inputLength : outputLength;
  // The ctype functions take values of unsigned char, and a plain char above 0x7F could arrive
  // negative.
  const unsigned char *in = (const unsigned char *)input;
  unsigned char *out = (unsigned char *)output;
  for (int32_t i = 0; i < n; i++) out[i] = (unsigned char)map(in[i]);
  *returned = option == OPTION_SHORTEN ? n - 1 : n;
  return 1;
}

}  // namespace

extern "C" int SQLDataSourceToDriver(uint32_t option, int16_t, void *input, int32_t inputLength,
                                     void *output, int32_t outputLength, int32_t *returned,
                                     unsigned char *message, int16_t messageSize,
                                     int16_t *messageLength) {
  return translate(option, input, inputLength, output, outputLength, returned, message, messageSize,
                   messageLength, toupper);
}

extern "C" int SQLDriverToDataSource(uint32_t option, int16_t, void *input, int32_t inputLength,
                                     void *output, int32_t outputLength, int32_t *returned,
                                     unsigned char *message, int16_t messageSize,
                                     int16_t *messageLength) {
  return translate(option, input, inputLength, output, outputLength, returned, message, messageSize,
                   messageLength, tolower);
}
