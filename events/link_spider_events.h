#pragma once

// The 'SEX_' events of the link grabber (the link spider and the FTP lister) to the main
// thread's event hub.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/file_ref.h"
#include "platform/runtime/event.h"
#include "platform/runtime/four_char_code.h"

namespace zl {

inline constexpr FourCharCode kEventClassLinkSpider = FourCC("SEX_");
inline constexpr std::uint32_t kLinkSpiderEventFinished = 1;
inline constexpr std::uint32_t kLinkSpiderEventLinksFound = 2;

// Parameters. Kind 2: '----' the new links of a page or folder (LinksOfEvent); 'Siz@' their
// sizes, from the FTP lister only (SizesOfEvent); 'WIND' the job's window (WindowOfEvent);
// 'Conn' connections per download (SInt32); 'URL*' the page or folder (std::string); 'Pare'
// the destination folder when the job has one (FolderOfEvent). Kind 1: 'WIND' and 'Resu'
// (SInt32): 200 or 0 done with links found, kLinkSpiderNothingFound, else an HTTP status,
// an FTP reply code or an error code. Both carry the job's target in 'ptrg'.
inline constexpr FourCharCode kLinkSpiderParamSizes = FourCC("Siz@");
inline constexpr FourCharCode kLinkSpiderParamWindow = FourCC("WIND");
inline constexpr FourCharCode kLinkSpiderParamConnections = FourCC("Conn");
inline constexpr FourCharCode kLinkSpiderParamPageURL = FourCC("URL*");
inline constexpr FourCharCode kLinkSpiderParamFolder = FourCC("Pare");
inline constexpr FourCharCode kLinkSpiderParamResult = FourCC("Resu");
inline constexpr FourCharCode kTypeLinkSpiderObject = kTypeCFType;
inline constexpr FourCharCode kTypeLinkSpiderFolder = kTypeFSRef;

// 'Resu' of a run that found no wanted link while its start page answered 200 or not at all.
inline constexpr std::int32_t kLinkSpiderNothingFound = 1;

// Link -> size in bytes.
using LinkSizes = std::map<std::string, std::int64_t>;
using LinkList = std::vector<std::string>;

namespace link_spider_detail {
template <class T>
std::shared_ptr<const T> Object(const Event& event, FourCharCode name) {
    std::shared_ptr<void> value;
    if (event.GetParameter(name, value) != noErr) {
        return nullptr;
    }
    return std::static_pointer_cast<const T>(value);
}
}  // namespace link_spider_detail

inline LinkList LinksOfEvent(const Event& event) {
    const auto links = link_spider_detail::Object<LinkList>(event, kEventParamDirectObject);
    return links ? *links : LinkList{};
}

inline std::optional<LinkSizes> SizesOfEvent(const Event& event) {
    const auto sizes = link_spider_detail::Object<LinkSizes>(event, kLinkSpiderParamSizes);
    return sizes ? std::optional(*sizes) : std::nullopt;
}

inline std::optional<FileRef> FolderOfEvent(const Event& event) {
    std::string blob;
    if (event.GetParameter(kLinkSpiderParamFolder, blob) != noErr) {
        return std::nullopt;
    }
    return FileRef::Deserialize(blob);
}

// The job's window; with kind 1 the event holds the job's last reference to it.
inline std::shared_ptr<void> WindowOfEvent(const Event& event) {
    std::shared_ptr<void> window;
    event.GetParameter(kLinkSpiderParamWindow, window);
    return window;
}

}  // namespace zl
