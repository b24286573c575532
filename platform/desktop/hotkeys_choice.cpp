#include "platform/desktop/hotkeys_choice.h"

namespace kestrel {

HotKeysChoice ChooseHotKeys(const HotKeysSession& s) {
  using W = HotKeysWay;
  const std::string& forced = s.forced;
  if (forced == "x11") return {{W::kX11}, {}};
  if (forced == "portal") return {{W::kPortal}, {}};
  if (forced == "gnome") return {{W::kGnome}, {}};
  if (forced == "sway") return {{W::kSway}, {}};
  if (forced == "bindings") return {{s.gnome ? W::kGnomeAdvice : W::kCompositorAdvice}, {}};
  HotKeysChoice choice;
  if (!forced.empty())
    choice.warning = "KESTREL_HOTKEYS=" + forced +
                     " is not a kind of hot keys kestrel knows (x11, portal, gnome, sway, bindings); choosing by the session";
  if (!s.wayland)
    choice.ways = {W::kX11};
  else if (s.sway)  // sway binds keys at run time through its socket; it has no GlobalShortcuts portal to ask first
    choice.ways = {W::kSway};
  else
    choice.ways = {W::kPortal, s.gnome ? W::kGnome : W::kCompositorAdvice};
  return choice;
}

}  // namespace kestrel
