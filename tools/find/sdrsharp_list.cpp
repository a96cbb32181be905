// find --format sdrsharp: SDR#'s Frequencies.xml, an ArrayOfMemoryEntry of
// one MemoryEntry per entry: IsFavourite (false), Name, GroupName (the
// service word, by which SDR# groups its memories), Frequency in Hz,
// DetectorType (NFM, AM or USB), Shift 0 and FilterBandwidth in Hz.
// UTF-8, every text escaped, so the document is well formed whatever a
// name holds.
#include "find/markup_text.h"
#include "find/receiver_list.h"

namespace kv::tools::find {

namespace {

const char* detector(Demod d) {
  switch (d) {
    case Demod::Am:
      return "AM";
    case Demod::Usb:
      return "USB";
    default:
      return "NFM";
  }
}

class SdrsharpWriter : public ReceiverWriter {
 protected:
  const char* list_name() const override { return "SDR#"; }

  void write_entries(Sink& sink, const std::vector<ReceiverEntry>& entries) const override {
    std::string& b = sink.buf();
    b.append(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<ArrayOfMemoryEntry xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\r\n");
    for (const ReceiverEntry& e : entries) {
      b.append("  <MemoryEntry>\r\n    <IsFavourite>false</IsFavourite>\r\n    <Name>");
      append_xml(b, e.name);
      b.append("</Name>\r\n    <GroupName>");
      append_xml(b, e.service);
      b.append("</GroupName>\r\n    <Frequency>").append(std::to_string(e.hz));
      b.append("</Frequency>\r\n    <DetectorType>").append(detector(e.mode.demod));
      b.append("</DetectorType>\r\n    <Shift>0</Shift>\r\n    <FilterBandwidth>");
      b.append(std::to_string(e.mode.bandwidth_hz)).append("</FilterBandwidth>\r\n");
      b.append("  </MemoryEntry>\r\n");
      sink.maybe_flush();
    }
    b.append("</ArrayOfMemoryEntry>\r\n");
  }
};

}  // namespace

const FormatWriter& sdrsharp_writer() {
  static const SdrsharpWriter w;
  return w;
}

}  // namespace kv::tools::find
