#include "ui/manage/ManageConfiguration.h"

#ifndef TARQ_RELEASES_URL
#define TARQ_RELEASES_URL ""
#endif

namespace tarq::ui::ManageConfiguration {

namespace {

QString& configured() {
    static QString url = QStringLiteral(TARQ_RELEASES_URL);
    return url;
}

} // namespace

QString releasesURL() {
    return configured();
}

void setReleasesURL(const QString& url) {
    configured() = url;
}

} // namespace tarq::ui::ManageConfiguration
