/* The iconv that zbar's QR Code decoder needs on Windows, where MinGW-w64 has none. It converts
   to UTF-8 only, from UTF-8 (a copy that rejects what is not valid UTF-8) and from ISO 8859-1:
   the two encodings zbar falls back on when the others (SJIS, Big5, ISO 8859-2 and up, CP437)
   cannot be opened. Anything else fails to open with EINVAL, as an iconv without that
   encoding does. windows/deps.sh compiles it into the Windows libzbar.a. */
#ifndef QRPICTURE_ICONV_H
#define QRPICTURE_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *iconv_t;

/* A converter from `fromcode` to `tocode`, or (iconv_t)-1 with errno EINVAL when this iconv
   does not have that conversion. Names are compared without regard to case. */
iconv_t iconv_open(const char *tocode, const char *fromcode);

/* Converts as much of the input as fits, advancing both buffers past what was converted.
   Returns 0, or (size_t)-1 with errno EILSEQ (an invalid sequence, which stays unread), EINVAL
   (the input ends inside a character) or E2BIG (the output is full). Neither conversion keeps
   a state, so a null `inbuf` just returns 0. */
size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif
