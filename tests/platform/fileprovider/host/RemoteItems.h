#pragma once

#include "platform/fileprovider/Item.h"

#include <memory>

namespace nuvaro::test {

// An item as the extension hands it to the host: a file (of 3 bytes) or a
// folder, with `version` as both its content and metadata version.
inline platform::fp::ItemPtr remoteItem(const QString& id, const QString& parent, const QString& name,
                                        const QByteArray& version, bool folder = false)
{
    auto item = std::make_shared<platform::fp::Item>();
    item->identifier = id;
    item->parentIdentifier = parent;
    item->filename = name;
    if (folder)
        item->contentType = QString::fromLatin1(platform::fp::ContentType::folder);
    else
        item->documentSize = 3;
    item->itemVersion = {version, version};
    return item;
}

} // namespace nuvaro::test
