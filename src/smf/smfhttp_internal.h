// smfhttp_internal.h - the HTTP response reader of the time-stamp client
// over any source of bytes: the network interface and the SSL layer in the
// client, memory in the fuzz target.
#ifndef SMF_SMFHTTP_INTERNAL_H
#define SMF_SMFHTTP_INTERNAL_H

#include <cstdint>

#include "smf/smfutil.h"

// Where the response comes from.
class SmfHttpSource {
  public:
    // At most `maximum` bytes into buffer: 0 with *got > 0; 0 with *got 0
    // at the end of the data; or a result code whose error is chained.
    virtual int32_t Read(SmfUtilMessageType *messages, unsigned char *buffer, int32_t maximum, int32_t *got) = 0;

  protected:
    ~SmfHttpSource() = default;
};

// SmfUtilHTTPResponseRead over `source`, with the same outputs and results.
int32_t SmfUtilHTTPResponseReadFrom(SmfUtilMessageType *messages, SmfHttpSource &source, char **contentType,
                                    uint64_t *bodyLength, unsigned char **body);

#endif
