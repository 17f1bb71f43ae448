// PositionedFile: a file object of the tool that keeps its own position and length; the
// 32-bit operations are the 64-bit ones cut to 32 bits, and SeekLarge's target is reckoned
// here once for every such file.
#pragma once
#include <cstdint>

#include "io/file_object.h"

namespace erisa {

class PositionedFile : public ESLFileObject {
 public:
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(m_length); }
  std::uint32_t Seek(std::int32_t distance, int origin) override {
    return static_cast<std::uint32_t>(SeekLarge(distance, origin));
  }
  std::uint32_t GetPosition() override { return static_cast<std::uint32_t>(m_position); }
  std::uint64_t GetLargeLength() override { return m_length; }
  std::uint64_t GetLargePosition() override { return m_position; }

 protected:
  // Where a seek of `distance` from `origin` lands; negative when before the start.
  std::int64_t SeekTarget(std::int64_t distance, int origin) const {
    const std::int64_t base = origin == FromCurrent ? static_cast<std::int64_t>(m_position)
                              : origin == FromEnd   ? static_cast<std::int64_t>(m_length)
                                                    : 0;
    return base + distance;
  }

  std::uint64_t m_position = 0;
  std::uint64_t m_length = 0;
};

}  // namespace erisa
