#include "core/settings.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/testkit.h"
#include "core/locale.h"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// IDs of the device key form: 64 upper-case characters. The visibleIDs test shows that 64
// lower-case ones do not count as a key.
const std::string keyA(64, 'A');
const std::string keyB(64, 'B');

node tailscaleNode(std::string id) {
  node n;
  n.ID = std::move(id);
  n.DNSName = "box.tailnet.ts.net.";
  n.TailscaleIPs = {"fd7a::5", "100.70.0.5"};
  return n;
}

// An empty tailID means no known Tailscale identity, so rules can match this node by ID only.
node directNode(std::string id, std::string tailID = "") {
  node n;
  n.ID = std::move(id);
  n.DNSName = "mac-mini";
  n.DirectIP = "192.168.1.5";
  n.TailID = std::move(tailID);
  n.AdapterKey = "lan";
  return n;
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller goes on.
void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Switches to English for one test and back to the source language afterwards.
struct english {
  // The destructor also runs when a failed ASSERT leaves the test early, so the next test does not
  // inherit English.
  english() { setLanguage(2); }
  ~english() { setLanguage(0); }
};

// The file as the app writes it: rule keys in byte order (digits, upper case, lower case, UTF-8),
// texts with quotes, backslashes, control characters and non-ASCII text.
const std::string fixture =
    R"json({"Devices":{")json" + keyA +
    R"json(":{"Name":"mac-mini","Group":"Home","Alias":"","Route":"ip/lan","CustomName":"","LastIP":"192.168.1.5","DeviceKey":")json" +
    keyA +
    R"json(","Mode":0,"Reconfirm":false,"AutoReceive":true},"Box":{"Name":"say \"hi\" \\ C:\\x","Group":"","Alias":"X1","Route":"tailscale","CustomName":"","LastIP":"100.70.0.5","DeviceKey":"","Mode":2,"Reconfirm":true,"AutoReceive":false},"box":{"Name":"","Group":"büro","Alias":"","Route":"IP · TLS","CustomName":"客厅\n电脑\t\u0001\u001f\b\f\r/","LastIP":"","DeviceKey":"","Mode":1,"Reconfirm":false,"AutoReceive":false},"é":{"Name":"","Group":"","Alias":"","Route":"","CustomName":"","LastIP":"","DeviceKey":"","Mode":3,"Reconfirm":false,"AutoReceive":false}},"Active":"Home","Source":"box","Excluded":"com.a，com.b\ncom.c","History":true,"Shortcut":false,"Paused":true,"Dual":true,"DisableDelivery":false,"OpenFolder":true,"QuietDelivery":false,"Inbox":"/home/ü/Downloads/Ferrow"})json";

TEST(desktopFile, roundTripIsByteExact) {
  auto s = decodeDesktop(fixture);
  ASSERT_TRUE(s.ok()) << s.err().text;
  EXPECT_EQ(encodeDesktop(*s), fixture);
  ASSERT_EQ(s->Devices.size(), 4u);
  EXPECT_EQ(s->Devices.at("Box").Name, "say \"hi\" \\ C:\\x");
  EXPECT_EQ(s->Devices.at("box").CustomName, "客厅\n电脑\t\x01\x1f\b\f\r/");
  EXPECT_EQ(s->Devices.at("box").Mode, 1);
  EXPECT_TRUE(s->Devices.at(keyA).AutoReceive);
  EXPECT_EQ(s->Excluded, "com.a，com.b\ncom.c");
  EXPECT_TRUE(s->Paused);
  EXPECT_FALSE(s->Shortcut);
}

// A null rule decodes to a rule of defaults, so "a" is kept and written in full. The output order
// is B, a, b, because upper-case letters have the smaller byte values.
TEST(desktopFile, encodesCanonically) {
  EXPECT_EQ(
      encodeDesktop({}),
      R"({"Devices":{},"Active":"","Source":"","Excluded":"","History":false,"Shortcut":false,"Paused":false,)"
      R"("Dual":false,"DisableDelivery":false,"OpenFolder":false,"QuietDelivery":false,"Inbox":""})");
  // Member order, letter case and rule order of the input do not survive; values do.
  auto s = decodeDesktop(R"({"inbox":"x","devices":{"b":{"mode":1},"a":null,"B":{"customname":"C"}}})");
  ASSERT_TRUE(s.ok());
  // The run of empty members shared by rules "a" and "b". Rule "B" is spelled out because its
  // CustomName sits inside that run.
  const std::string rule = R"("Group":"","Alias":"","Route":"","CustomName":"","LastIP":"","DeviceKey":"",)";
  EXPECT_EQ(
      encodeDesktop(*s),
      R"({"Devices":{"B":{"Name":"","Group":"","Alias":"","Route":"","CustomName":"C","LastIP":"","DeviceKey":"",)"
      R"("Mode":0,"Reconfirm":false,"AutoReceive":false},"a":{"Name":"",)" +
          rule + R"("Mode":0,"Reconfirm":false,"AutoReceive":false},"b":{"Name":"",)" + rule +
          R"("Mode":1,"Reconfirm":false,"AutoReceive":false}},"Active":"","Source":"","Excluded":"",)"
          R"("History":false,"Shortcut":false,"Paused":false,"Dual":false,"DisableDelivery":false,)"
          R"("OpenFolder":false,"QuietDelivery":false,"Inbox":"x"})");
  // Bytes that are not UTF-8 (from a peer's name) still save.
  desktopSettings bad;
  // The byte 0xFF occurs nowhere in valid UTF-8, so it must come out as U+FFFD while the "a"
  // before it survives.
  bad.Devices["k"].Name = "a\xff";
  EXPECT_NE(encodeDesktop(bad).find("\"Name\":\"a\uFFFD\""), std::string::npos);
}

// Tells the two error texts apart: "mode" is for a whole number outside 0..3, while 1.5 or "1" is
// not a whole number at all and fails as "desktop.json".
TEST(desktopFile, decodeCases) {
  struct row {
    std::string text;
    const char* err;  // nullptr: decodes
  };
  // A valid rule "A" must not hide a bad rule "B", and 99999999999, too large for 32 bits, must
  // not wrap into the range. The long bracket row has 10 bytes before its brackets, so its length
  // is desktopFileLimit - 1: size alone does not rule it out, and the depth check has to stop it.
  // The last row shows that unknown members are skipped and a null text is accepted.
  const std::vector<row> rows = {
      {"null", "desktop.json"},
      {" \n null \t", "desktop.json"},
      {"", "desktop.json"},
      {"[]", "desktop.json"},
      {"7", "desktop.json"},
      {R"({"Devices":null})", "desktop.json"},
      {R"({"Devices":[]})", "desktop.json"},
      {R"({"Devices":{"A":{"Mode":1})", "desktop.json"},
      {R"({"Devices":{}} x)", "desktop.json"},
      {R"({"Devices":{"A":7}})", "desktop.json"},
      {R"({"Devices":{"A":{"Mode":1.5}}})", "desktop.json"},
      {R"({"Devices":{"A":{"Mode":"1"}}})", "desktop.json"},
      {R"({"History":"yes"})", "desktop.json"},
      {R"({"Devices":{"A":{"Mode":4}}})", "mode"},
      {R"({"Devices":{"A":{"Mode":-1}}})", "mode"},
      {R"({"Devices":{"A":{"Mode":0},"B":{"Mode":99999999999}}})", "mode"},
      {"{}", nullptr},
      // Nesting no file of ours has, refused at its first too-deep bracket.
      {"{\"Devices\":{\"A\":{\"Future\":" + std::string(jsonDepthMax, '[') + std::string(jsonDepthMax, ']') +
           "}}}",
       "desktop.json"},
      {"{\"Future\":" + std::string(desktopFileLimit - 11, '['), "desktop.json"},
      {R"({"Devices":{"A":{"Mode":3,"Future":[1,{"x":null}]}},"Future":true,"Active":null})", nullptr},
  };
  for (const auto& r : rows) {
    auto s = decodeDesktop(r.text);
    if (r.err) {
      ASSERT_FALSE(s.ok()) << r.text;
      EXPECT_EQ(s.err().text, r.err) << r.text;
    } else {
      EXPECT_TRUE(s.ok()) << r.text;
    }
  }
  // Member names match in any letter case at both levels, while the rule key "k" is kept as
  // written. Comparing the whole rule also proves that members absent from the input keep their
  // defaults.
  auto s =
      decodeDesktop(R"({"DEVICES":{"k":{"customNAME":"Work","mode":2,"autoreceive":true}},"active":"Home",)"
                    R"("QUIETDELIVERY":true,"inBox":"/tmp/in"})");
  ASSERT_TRUE(s.ok());
  deviceRule want;
  want.CustomName = "Work";
  want.Mode = modeReceiveOnly;
  want.AutoReceive = true;
  EXPECT_EQ(s->Devices.at("k"), want);
  EXPECT_EQ(s->Active, "Home");
  EXPECT_TRUE(s->QuietDelivery);
  EXPECT_EQ(s->Inbox, "/tmp/in");
}

TEST(desktopFile, readAndSave) {
  tempFolder dir;
  auto fresh = readDesktop(dir.path());
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(*fresh, newDesktop());
  EXPECT_TRUE(fs::is_empty(dir.path()));  // a missing file is not created by reading

  auto s = *decodeDesktop(fixture);
  ASSERT_TRUE(save(s, dir.path()).ok());
  std::ifstream in(dir.path() / "desktop.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), fixture);
  auto back = readDesktop(dir.path());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);

  // Unreadable: the same error text as a broken file, the cause kept.
  fs::remove(dir.path() / "desktop.json");
  fs::create_directory(dir.path() / "desktop.json");
  auto unreadable = readDesktop(dir.path());
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.err().text, "desktop.json");
  EXPECT_NE(unreadable.err().wrapped, nullptr);
  EXPECT_FALSE(save(s, dir.path() / "missing").ok());

  // A FIFO in its place is refused at once instead of waiting for a writer.
  fs::remove(dir.path() / "desktop.json");
  ASSERT_EQ(::mkfifo((dir.path() / "desktop.json").c_str(), 0600), 0);
  auto fifo = readDesktop(dir.path());
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.err().text, "desktop.json");
  EXPECT_TRUE(fifo.err().is(ESPIPE));
}

// New settings stripe big pastes over the lanes; a file written while they were off by default
// keeps what it says, also when it says nothing of them.
TEST(desktopFile, lanesAreOnForNewSettingsOnly) {
  struct {
    const char* file;  // nullptr: none
    bool dual;
  } cases[] = {{nullptr, true},
               {"{}", false},
               {R"({"History":true})", false},
               {R"({"Dual":false})", false},
               {R"({"Dual":true})", true}};
  for (const auto& c : cases) {
    tempFolder dir;
    if (c.file) writeText(dir.path() / "desktop.json", c.file);
    auto s = readDesktop(dir.path());
    ASSERT_TRUE(s.ok()) << (c.file ? c.file : "no file");
    EXPECT_EQ(s->Dual, c.dual) << (c.file ? c.file : "no file");
  }
  // Saved once, a new user's choice is stored like any other.
  tempFolder dir;
  ASSERT_TRUE(save(*readDesktop(dir.path()), dir.path()).ok());
  EXPECT_TRUE(readDesktop(dir.path())->Dual);
}

// Renaming a new file over the path would replace the link itself and leave the linked file stale.
// The save must therefore reach the target, while config/desktop.json remains a link.
TEST(desktopFile, linkedFileIsReadAndSavedThroughTheLink) {
  tempFolder dir;
  fs::create_directory(dir.path() / "dotfiles");
  fs::create_directory(dir.path() / "config");
  writeText(dir.path() / "dotfiles" / "desktop.json", R"({"History":true})");
  // A relative link target is resolved from the folder that holds the link, here config, hence the
  // leading "..".
  fs::create_symlink("../dotfiles/desktop.json", dir.path() / "config" / "desktop.json");
  auto s = readDesktop(dir.path() / "config");
  ASSERT_TRUE(s.ok()) << s.err().text;
  EXPECT_TRUE(s->History);
  s->Inbox = "/in";
  ASSERT_TRUE(save(*s, dir.path() / "config").ok());
  EXPECT_TRUE(fs::is_symlink(dir.path() / "config" / "desktop.json"));
  // Reading through the real folder proves that the target changed, not just what the link's path
  // shows.
  EXPECT_EQ(readDesktop(dir.path() / "dotfiles")->Inbox, "/in");
}

TEST(settingsRef, publishesWholeRecords) {
  settingsRef ref;
  // Held until the end, to show that 200 later publications do not touch a snapshot already handed
  // out.
  auto before = ref.get();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(*before, desktopSettings{});

  // A failed ASSERT in here leaves only the reader's function; the publishing loop still runs to
  // its end.
  std::jthread reader([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto s = ref.get();
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->Inbox.size(), s->Devices.size());  // never a half-written record
    }
  });
  // Each round copies the current record, adds one device and one letter, and publishes the copy.
  // The two sizes are thus equal in every published record, and a reader seeing them differ would
  // have caught a mix. Copying first loses no update because this thread alone publishes.
  for (int i = 1; i <= 200; ++i) {
    auto next = std::make_shared<desktopSettings>(*ref.get());
    next->Devices[std::to_string(i)] = {};
    next->Inbox.push_back('x');
    ref.publish(std::move(next));
  }
  reader.request_stop();
  reader.join();
  EXPECT_EQ(ref.get()->Devices.size(), 200u);
  EXPECT_EQ(*before, desktopSettings{});  // an old snapshot stays as it was
  // Publishing null must bring back a record of defaults, since get promises never to return null.
  ref.publish(nullptr);
  EXPECT_EQ(*ref.get(), desktopSettings{});
}

TEST(rules, allow) {
  const node ts = tailscaleNode("nTS");
  // Each rule isolates one condition. "BÜRO" is there because ignoring letter case must reach
  // beyond ASCII, and the rule under keyA is tied to nTS by its Alias alone.
  desktopSettings base;
  base.Devices["home"].Group = "Home";
  base.Devices["büro"].Group = "BÜRO";
  base.Devices["sendOnly"].Mode = modeSendOnly;
  base.Devices["recvOnly"].Mode = modeReceiveOnly;
  base.Devices["blocked"].Mode = modeBlocked;
  // The Tailscale computer nTS paired directly as well, under its device key, receive only.
  base.Devices[keyA] = {.Alias = alias(ts), .Mode = modeReceiveOnly};
  // A directly paired computer whose Tailscale identity is blocked.
  base.Devices["nBad"] = {.Mode = modeBlocked};

  struct row {
    const char* what;
    std::string active, source;
    node n;
    bool send, receive;
  };
  // Source limits receiving only: with Source "home", a computer without a rule may still be sent
  // to. An active group closes both directions to computers outside it, including those without a
  // rule. For "source set to another", Mode 2 already forbids sending and Source then forbids
  // receiving, so both are false.
  const row rows[] = {
      {"no rule", "", "", directNode("unknown"), true, true},
      {"Mode 1: send only", "", "", directNode("sendOnly"), true, false},
      {"Mode 2: receive only", "", "", directNode("recvOnly"), false, true},
      {"Mode 3", "", "", directNode("blocked"), false, false},
      {"active group, other case", "home", "", directNode("home"), true, true},
      {"active group, non-ASCII case", "büro", "", directNode("büro"), true, true},
      {"active group, outside it", "Home", "", directNode("recvOnly"), false, false},
      {"active group, no rule", "Home", "", directNode("unknown"), false, false},
      {"source set to another", "", "home", directNode("recvOnly"), false, false},
      {"source set, Mode 0", "", "home", directNode("unknown"), true, false},
      {"source itself", "", "home", directNode("home"), true, true},
      {"alias inherits Mode 2", "", "", ts, false, true},
      {"own rule beats alias", "", "", directNode(keyA, alias(ts)), false, true},
      {"direct node with the alias, own rule absent", "", "", directNode(keyB, alias(ts)), false, true},
      {"alias of a blocked computer", "", "", directNode(keyB, alias(tailscaleNode("nBad"))), true, true},
  };
  for (const auto& r : rows) {
    // A fresh copy for each row keeps one row's Active and Source from reaching the next.
    desktopSettings s = base;
    s.Active = r.active;
    s.Source = r.source;
    EXPECT_EQ(allow(s, direction::send, r.n), r.send) << r.what;
    EXPECT_EQ(allow(s, direction::receive, r.n), r.receive) << r.what;
  }
  desktopSettings s = base;
  // Two rules now carry the alias of nTS: keyA with receive only and keyB with blocked. The
  // blocked one decides, although keyA alone would let nTS be received from.
  s.Devices[keyB] = {.Alias = alias(ts), .Mode = modeBlocked};
  EXPECT_TRUE(blocked(s, ts));
  EXPECT_FALSE(allow(s, direction::receive, ts));
  EXPECT_TRUE(blocked(s, directNode("x", alias(ts))));
  EXPECT_FALSE(blocked(s, directNode("x", "")));  // no alias matches no rule, not even empty Alias ones
}

TEST(rules, note) {
  desktopSettings s;
  const node ts = tailscaleNode("nTS");
  // Stored under the device key, so the lookup by the ID nTS misses and only the Alias connects
  // the two.
  s.Devices[keyA] = {.Name = "mac", .Alias = alias(ts), .Mode = modeSendOnly};

  // A computer met under a new identity inherits the restriction of its other rule.
  ASSERT_TRUE(note(s, ts));
  // Mode comes from the rule under keyA; name, route and address come from the node. DeviceKey
  // stays empty because nTS does not have the form of a device key.
  deviceRule want{
      .Name = "box", .Alias = alias(ts), .Route = "tailscale", .LastIP = "100.70.0.5", .Mode = modeSendOnly};
  EXPECT_EQ(s.Devices.at("nTS"), want);
  const desktopSettings before = s;
  // The same node seen again yields no new rule, so a caller can tell that there is nothing to
  // save.
  EXPECT_EQ(noted(s, ts), std::nullopt);
  EXPECT_FALSE(note(s, ts));
  EXPECT_EQ(s, before);

  // Everything else already matches, so this flag alone must count as a change.
  s.Devices.at("nTS").Reconfirm = true;
  auto refreshed = noted(s, ts);
  ASSERT_TRUE(refreshed);
  EXPECT_FALSE(refreshed->Reconfirm);
  EXPECT_TRUE(s.Devices.at("nTS").Reconfirm) << "noted changes nothing";
  EXPECT_TRUE(note(s, ts));
  EXPECT_FALSE(s.Devices.at("nTS").Reconfirm);

  // Direct: device key from the ID, name from the host name, address from the chosen path.
  node d = directNode(keyB, "TAG");
  d.PathIP = "10.0.0.9";
  ASSERT_TRUE(note(s, d));
  EXPECT_EQ(
      s.Devices.at(keyB),
      (deviceRule{
          .Name = "mac-mini", .Alias = "TAG", .Route = "ip/lan", .LastIP = "10.0.0.9", .DeviceKey = keyB}));
  // Later without a tag: the alias seen before is kept.
  d.TailID.clear();
  // If the empty tag overwrote the stored "TAG", the rule would differ and note would return true.
  EXPECT_FALSE(note(s, d));

  // Blocked computers are not refreshed.
  s.Devices["nBad"].Mode = modeBlocked;
  const desktopSettings blockedBefore = s;
  EXPECT_FALSE(note(s, tailscaleNode("nBad")));
  EXPECT_EQ(s, blockedBefore);
}

TEST(rules, display) {
  desktopSettings s;
  s.Devices["n1"].CustomName = "Work";
  EXPECT_EQ(display(s, tailscaleNode("n1")), "Work");
  EXPECT_EQ(display(s, tailscaleNode("n2")), "box");
  EXPECT_EQ(display(s, directNode("d")), "mac-mini");
  // Named where it was reached through the system Tailscale, it keeps that name when reached directly.
  s.Devices["n1"].Alias = alias(tailscaleNode("n1"));
  EXPECT_EQ(display(s, directNode("d", tailTag("n1"))), "Work");
  EXPECT_EQ(givenName(s, directNode("d", tailTag("n2"))), "");

  english en;
  node d = directNode("ab中文字");  // 11 bytes: cut before the last character, not inside it
  s.Devices["ab中文字"].CustomName = "Desk";
  EXPECT_EQ(target(s, d), "Desk · 192.168.1.5 · LAN · ab中文");
  node t = tailscaleNode("nVeryLongIdentifier");
  EXPECT_EQ(target(s, t), "box · 100.70.0.5 · System Tailscale · nVeryLongI");
}

TEST(rules, routeKeyAndText) {
  english en;
  struct row {
    const char* key;
    const char* text;
  };
  // Keys compare with letter case: "ip/LAN" is not "ip/lan" and falls back to the general text for
  // direct IP, as an unknown adapter does. A key that fits no form gives a dash.
  const row rows[] = {
      {"ip/lan", "LAN"},
      {"ip/tunnel", "Virtual interface"},
      {"ip/zerotier", "ZeroTier · IP"},
      {"ip/oray", "贝锐蒲公英 · Oray · IP"},
      {"ip/tsip", "Tailscale · IP"},
      {"ip/unknown", "Direct IP"},
      {"ip/", "Direct IP"},
      {"ip/LAN", "Direct IP"},
      {"ip", "Direct IP"},
      {"IP · TLS", "Direct IP"},
      {"embedded", "Built-in Tailscale"},
      {"tailscale", "System Tailscale"},
      {"Tailscale", "System Tailscale"},
      {"TAILSCALE", "—"},
      {"", "—"},
  };
  for (const auto& r : rows) EXPECT_EQ(routeText(r.key), r.text) << r.key;

  // One node is changed step by step to show precedence: a chosen path turns a Tailscale node into
  // an IP one, an adapter key refines that, and Embedded overrides both.
  node n = tailscaleNode("t");
  EXPECT_EQ(routeKey(n), "tailscale");
  n.PathIP = "10.0.0.2";  // route selection found a direct path
  EXPECT_EQ(routeKey(n), "ip");
  n.AdapterKey = "easytier";
  EXPECT_EQ(routeKey(n), "ip/easytier");
  EXPECT_EQ(route(n), "EasyTier · IP");
  n.Embedded = true;
  EXPECT_EQ(routeKey(n), "embedded");
}

// A rule is plain when it has no custom name or group and is neither live nor the Source; only
// plain rules can be dropped as duplicates. Equal shown names are ordered by ID, so n0 precedes
// n1, and keyB precedes the lower-case key and ts-3.
TEST(rules, visibleIDs) {
  desktopSettings s;
  s.Devices[keyA] = {.Name = "mac"};                       // plain, device key from its ID
  s.Devices["ts-1"] = {.Name = "mac", .DeviceKey = keyA};  // the same computer, live
  s.Devices["ts-2"] = {.Name = "zzz", .CustomName = "Alpha", .DeviceKey = keyA};  // named: kept
  s.Devices["n1"] = {.Name = "b"};                                                // no device key: kept
  s.Devices["n0"] = {.Name = "b"};
  s.Devices[keyB] = {.Name = "mac", .Group = "g", .DeviceKey = keyA};  // grouped: kept
  s.Devices["ts-3"] = {.Name = "mac", .DeviceKey = keyA};              // the Source: kept
  s.Devices["ts-4"] = {.Name = "mac", .DeviceKey = keyA};              // plain duplicate: left out
  s.Devices[std::string(64, 'a')] = {.Name = "mac"};                   // lower case is not a device key: kept
  s.Source = "ts-3";
  // ts-1 (live) and then ts-2 list the device keyA, so its plain rules are left out.
  EXPECT_EQ(visibleIDs(s, {"ts-1"}),
            (std::vector<std::string>{"ts-1", "ts-2", "n0", "n1", keyB, std::string(64, 'a'), "ts-3"}));
  // With nothing live, ts-1 is plain too and is dropped, because ts-2 already lists the device
  // keyA.
  EXPECT_EQ(visibleIDs(s, {}),
            (std::vector<std::string>{"ts-2", "n0", "n1", keyB, std::string(64, 'a'), "ts-3"}));
  // Without the named rule the first plain rule of the device is the one listed.
  s.Devices.erase("ts-2");
  // keyA, ts-1 and ts-4 are now plain rules of one device with the same name. keyA sorts first by
  // ID and stays; the other two go.
  EXPECT_EQ(visibleIDs(s, {}),
            (std::vector<std::string>{"n0", "n1", keyA, keyB, std::string(64, 'a'), "ts-3"}));
}

TEST(rules, excludes) {
  struct row {
    const char* list;
    const char* id;
    bool want;
  };
  // The list is split before comparing, so "a ; b" matches nothing although it appears literally.
  // Entries are trimmed, also of the wide space U+3000, and must match whole: "com.apple" does not
  // match "com.apple.Safari".
  const row rows[] = {
      {"com.apple.Safari，org.mozilla.firefox", "com.apple.safari", true},
      {"com.apple.Safari，org.mozilla.firefox", "ORG.MOZILLA.FIREFOX", true},
      {"com.apple.Safari，org.mozilla.firefox", "com.apple", false},
      {"com.apple.Safari，org.mozilla.firefox", "", true},
      {" a ; b\r\nc ；d\u3000", "d", true},
      {" a ; b\r\nc ；d", "c", true},
      {" a ; b\r\nc ；d", "b", true},
      {" a ; b\r\nc ；d", "a ; b", false},
      {"", "", false},
      {"", "a", false},
      {" ,\n；", "", false},  // separators alone name nothing
  };
  for (const auto& r : rows) {
    desktopSettings s;
    s.Excluded = r.list;
    EXPECT_EQ(excludes(s, r.id), r.want) << r.list << " / " << r.id;
  }
}

TEST(rules, modes) {
  english en;
  // The position in the array is the stored Mode, so a changed order would label rules with the
  // wrong restriction.
  EXPECT_EQ(modes(), (std::array<std::string, 4>{"Both ways", "Send only", "Receive only", "Blocked"}));
}

}  // namespace
}  // namespace ferrow
