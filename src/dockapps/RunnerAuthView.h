#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <variant>

class QLabel;
class QProgressBar;
class QPushButton;

namespace nuvaro::dockapps {

// The placeholder in a dock app's window while it signs in through Nuvaro
// Desktop: the app's icon, a title, an explanation, a busy indicator, the
// primary button ("Try Again", or "Download Nuvaro Desktop" when the host is
// missing) and "Use Email Instead".
class RunnerAuthView : public QWidget {
    Q_OBJECT
public:
    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };
    struct SigningIn {
        bool operator==(const SigningIn&) const = default;
    };
    struct HostMissing {
        bool operator==(const HostMissing&) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed&) const = default;
    };
    using State = std::variant<Failed, Waiting, SigningIn, HostMissing>;

    explicit RunnerAuthView(QString label, QWidget* parent = nullptr);

    // Named apart from QWidget::show().
    void showState(const State& state);
    const State& state() const { return state_; }

    std::function<void()> onRetry;
    std::function<void()> onUseEmail;
    std::function<void()> onDownload;

    // For tests and the shell's default button.
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* emailButton() const { return email_; }
    QProgressBar* spinner() const { return spinner_; }

private:
    void primaryClicked();

    QString label_;
    State state_ = Waiting{};
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* email_ = nullptr;
};

} // namespace nuvaro::dockapps
