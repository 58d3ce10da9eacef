#pragma once
// What the engine's records ask of the app, answered from the instance record: one small class per
// record, each a member of the controller declared before the record it serves.
#include <string>
#include <vector>

#include "clipboard/clipboard.h"
#include "direct/pairing/handshake.h"
#include "files/panels/board.h"
#include "files/paste/paste.h"
#include "remote/remote.h"
#include "update/flow.h"

namespace ferrow {

struct controller;

class appUpdates final : public updateHost {
 public:
  explicit appUpdates(controller& c) : c_(c) {}
  int alert(const std::string& title, const std::string& message,
            const std::vector<std::string>& buttons) override;
  void say(const std::string& text) override;
  void setLabel(const std::string& text) override;
  bool filesBusy() override;
  void shutdown() override;

 private:
  controller& c_;
};

class appParcels final : public parcelHost {
 public:
  explicit appParcels(controller& c) : c_(c) {}
  bool commit(const desktopSettings& s) override;
  bool offerTo(const std::vector<std::string>& paths, const peerPtr& p) override;
  void showPage(windowPage page) override;
  std::string inbox(const desktopSettings& s) override;

 private:
  controller& c_;
};

class appRemote final : public remoteHost {
 public:
  explicit appRemote(controller& c) : c_(c) {}
  bool directReady() override;
  bool handshake(const connPtr& conn, bool client, const std::string& ip) override;

 private:
  controller& c_;
};

class appPairing final : public pairingHost {
 public:
  explicit appPairing(controller& c) : c_(c) {}
  bool confirm(const node& n, const std::function<bool()>& gone) override;
  std::string tailscaleID() override;

 private:
  controller& c_;
};

class appPaste final : public pasteHost {
 public:
  explicit appPaste(controller& c) : c_(c) {}
  void releaseKey() override;
  bool fileManagerInFront() override;
  void offerFiles(const std::vector<std::string>& paths) override;

 private:
  controller& c_;
};

class appClipboard final : public clipboardHost {
 public:
  explicit appClipboard(controller& c) : c_(c) {}
  void pasteOffer() override;
  void releasePaste() override;
  void privateChanged(bool armed) override;
  // Whether pasting into a folder is on: from start-up's end (started). Until then the paste hot
  // key stays unregistered, so the file manager keeps its own Ctrl+V.
  bool canPaste() const { return pasting_; }
  void enablePaste() { pasting_ = true; }

 private:
  controller& c_;
  bool pasting_ = false;
};

}  // namespace ferrow
