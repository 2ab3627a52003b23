#pragma once
// "com.apple.mobile.diagnostics_relay" on the virtual iPhone: answers an
// "IORegistry" request for the entry class "IOPMPowerSource" with the
// device's power-source entry (capacity, temperature, charge cycles), and
// "Goodbye". The control command
//   power-source <JSON object>   ok   replaces the entry (integers, reals, texts, booleans, objects)
// sets what it answers, and
//   lockdown-value <domain> <key> <JSON>   ok   a lockdown value as a host would set it ("-" is
//                                              the top level; null takes it away again)
#include <mutex>

#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

class PowerSource {
  public:
    PowerSource();
    PlistDictionary entry() const;
    void setEntry(PlistDictionary entry);

  private:
    mutable std::mutex mutex_;
    PlistDictionary entry_;
};

}  // namespace tolvane::appledevice
