/*
 * Single-producer, single-consumer ring of three-byte messages: push reserves one slot through the
 * AbstractFifo and copies the message in, while pop copies out up to maxCount in up to two blocks,
 * since a read can wrap past the array's end.
 */
#include "CMidiNoteFifo.h"

bool CMidiNoteFifo::push (const Message& message) noexcept
{
    const auto scope = fifo.write (1);
    // No free slot: the message is dropped and nothing is written.
    if (scope.blockSize1 < 1)
        return false;
    slots[static_cast<size_t> (scope.startIndex1)] = message;
    return true;
}

int CMidiNoteFifo::pop (Message* destination, int maxCount) noexcept
{
    if (destination == nullptr || maxCount < 1)
        return 0;

    const auto scope = fifo.read (maxCount);
    int copied = 0;
    for (int i = 0; i < scope.blockSize1; ++i)
        destination[copied++] = slots[static_cast<size_t> (scope.startIndex1 + i)];
    for (int i = 0; i < scope.blockSize2; ++i)
        destination[copied++] = slots[static_cast<size_t> (scope.startIndex2 + i)];
    return copied;
}
