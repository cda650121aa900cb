#pragma once
// VxAbout: a product's About box with its name, logo, version list, support lines and support link.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <optional>
#include <string>

#include "aboutserver/module.h"

namespace aboutserver {

// What one Show gives the dialog; made afresh each time, so the object's properties stay as set.
struct AboutValues {
    std::string appName, notice, bizPhoneLine, phoneLine, url, title, resPath, moreInfoPath, versions;
    std::string helpPath;
    LONG logo = 0;
};

// The caller's setup information: the values of HKEY_LOCAL_MACHINE\<root>\Support, empty ones absent.
struct CSetupInfo {
    std::optional<std::string> voiceLine1, voiceLine2, url;
};
CSetupInfo ReadSetupInfo(platform::IRegistryStore& store, const std::string& registryRoot);

// "...." points (63 less two per character of the number, none when that is not positive), then the number.
std::string PhoneLine(const std::string& number);

class CVxAbout final : public DispatchObject<IVxAbout> {
public:
    HALVORA_IVXABOUT_MEMBERS(MINICOM_IMPL, IVxAbout)

    // Fills RegistryRoot when empty (kept) and derives the dialog's values from the properties.
    AboutValues PrepareAbout();

private:
    std::string m_title, m_notice, m_registryRoot, m_phone, m_fax, m_helpPath, m_appName, m_bizPhone,
        m_moreInfoPath, m_resPath, m_versions;
    LONG m_logo = 0;
};

// The support link: opens its address in the browser when clicked.
class CVxIHyperLink : public QLabel {
    Q_OBJECT
public:
    explicit CVxIHyperLink(QWidget* parent);
    void SetUrl(const std::string& url) { m_url = url; }
    bool Visited() const { return m_visited; }
    // The address a click opens: http:// and https:// (any case) kept, others get "http://" in front.
    static std::string AddressToOpen(const std::string& text);
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void UpdateColour();
    std::string m_url;
    bool m_visited = false;
};

// The owner-drawn button that shows the logo.
class LogoButton : public QPushButton {
public:
    LogoButton(const QPixmap& logo, QWidget* parent) : QPushButton(parent), m_logo(logo) {}

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap m_logo;
};

class VxProtAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit VxProtAboutDlg(const AboutValues& values, QWidget* parent = nullptr);
    void OnMoreInfo();

private:
    QPixmap Logo() const;
    AboutValues m_values;
};

class CMoreInfoDlg : public QDialog {
    Q_OBJECT
public:
    CMoreInfoDlg(const QString& text, QWidget* parent);
};

// More Info reads regular files up to this size; others show nothing.
inline constexpr std::size_t kMaxMoreInfoBytes = 1u << 20;

}  // namespace aboutserver
