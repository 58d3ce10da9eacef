#include "network/members/query.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "network/members/status.h"

namespace ferrow::bridge {

const std::vector<statusReader>& statusReaders() {
  static const std::vector<statusReader> readers{
      {"netbird", {"status", "--json"}, {"/usr/bin/netbird", "/usr/local/bin/netbird"}},
      {"easytier", {"-o", "json", "peer"}, {"/usr/bin/easytier-cli", "/usr/local/bin/easytier-cli"}},
      {"wireguard", {"show", "all", "allowed-ips"}, {"/usr/bin/wg", "/usr/local/bin/wg"}},
  };
  return readers;
}

std::vector<memberHint> queryMembers(const deadline& until, const std::vector<statusReader>& readers,
                                     const localSet& local, const readOperation& read) {
  std::mutex mu;
  std::condition_variable answered;
  std::vector<std::vector<memberHint>> lists;  // guarded by mu
  std::size_t answers = 0;                     // guarded by mu
  bool collecting = true;                      // guarded by mu

  std::vector<std::jthread> tasks;
  tasks.reserve(readers.size());
  for (const statusReader& r : readers)
    tasks.emplace_back([&] {
      auto found = parseMembers(r.source, read(until, r.source, r.args, r.paths), local);
      std::lock_guard lock(mu);
      if (!collecting) return;
      lists.push_back(std::move(found));
      ++answers;
      answered.notify_one();
    });

  std::vector<std::vector<memberHint>> got;
  {
    std::unique_lock lock(mu);
    answered.wait_until(lock, until.at, [&] { return answers == readers.size(); });
    collecting = false;
    got = std::move(lists);
  }
  tasks.clear();
  return mergeMembers(got);
}

std::optional<localSet> localAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  localSet out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN];
    const void* addr = nullptr;
    int family = i->ifa_addr->sa_family;
    if (family == AF_INET)
      addr = &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    else if (family == AF_INET6)
      addr = &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
    if (addr && ::inet_ntop(family, addr, text, sizeof text)) out.emplace(text);
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<memberHint> localMembers(const std::vector<statusReader>& readers) {
  auto local = localAddresses();
  if (!local) return {};
  return queryMembers(deadline::within(queryLimit), readers, *local, readStatus);
}

}  // namespace ferrow::bridge
