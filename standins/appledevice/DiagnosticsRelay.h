#pragma once
// "com.apple.mobile.diagnostics_relay" on the virtual iPhone: answers an
// "IORegistry" request for the entry class "IOPMPowerSource" (or the name
// "AppleARMPMUCharger") with the device's power-source entry (charge,
// capacity, temperature, charge cycles), and one naming no entry with the
// registry's root; "All" (and its parts "GasGauge", "WiFi", "NAND") with
// the checks' report; "MobileGestalt" with the values of the keys asked
// that the device knows (before iOS 17.4; from then on it says the request
// is deprecated); and "Goodbye". The
// control command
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
