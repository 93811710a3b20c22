#pragma once

#include "platform/capture/ScreenRegistry.h"
#include "recorder/RecorderPanelModel.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace nuvaro::recorder {

class RecorderElidedLabel;
class RecorderGrip;
class RecorderHandHint;
class RecorderRowButton;
class RecorderSettleGate;

// The frame of every set-up cluster: the drag grip (14 × 34) and then the
// content, 8 points apart, padded 6 leading, 12 trailing and 10 above and
// below, at its own size (the hosting float fits itself to it), drawn dark,
// and one accessible group named `label`. It draws no background: the
// glass is the float's.
class RecorderCluster final : public QWidget {
    Q_OBJECT
public:
    RecorderCluster(const QString& label, QWidget* content, const platform::capture::ScreenRegistry& screens,
                    QWidget* parent = nullptr);

    // Frames `content` and lays the frame out as the whole of `owner` (a
    // cluster view), which takes the frame's size and the dark scheme.
    static RecorderCluster* host(QWidget* owner, const QString& label, QWidget* content,
                                 const platform::capture::ScreenRegistry& screens);

    QWidget* content() const { return m_content; }
    RecorderGrip* grip() const { return m_grip; }

private:
    QWidget* m_content;
    RecorderGrip* m_grip;
};

// The cluster with the Start control ("Start recording"): the chosen
// source (badge, title, detail) with "Change", "More" and "Close"; the
// Start button (a spinner in place of its symbol and disabled while the
// model is starting); "Adjust area" for an area source with an area; the
// hand-sign hints in hand mode; and the footnote. 330 points wide.
// It keeps no state: it shows the model and calls its operations and
// hooks (an unset hook leaves its control inert).
class RecorderStartCluster final : public QWidget {
    Q_OBJECT
public:
    RecorderStartCluster(RecorderPanelModel& model, const platform::capture::ScreenRegistry& screens,
                         QWidget* parent = nullptr);

    // "Recording <title>", and ", <detail>" when the source has a detail.
    static QString recordingLabel(const QString& title, const std::optional<QString>& detail);

    RecorderCluster* cluster() const { return m_cluster; }
    QWidget* titleBlock() const { return m_titleBlock; }
    RecorderElidedLabel* detailLine() const { return m_detail; }
    RecorderRowButton* changeButton() const { return m_change; }
    RecorderRowButton* startButton() const { return m_start; }
    RecorderRowButton* adjustButton() const { return m_adjust; }
    RecorderSettleGate* handRow() const { return m_handRow; }
    QWidget* moreButton() const { return m_more; }
    QWidget* closeButton() const { return m_close; }
    // The symbol the source badge shows.
    QString badgeSymbol() const;
    bool showsSpinner() const;

private:
    void sync();

    QPointer<RecorderPanelModel> m_model;
    RecorderCluster* m_cluster = nullptr;
    QWidget* m_badge = nullptr;
    QWidget* m_titleBlock = nullptr;
    RecorderElidedLabel* m_title = nullptr;
    RecorderElidedLabel* m_detail = nullptr;
    RecorderRowButton* m_change = nullptr;
    RecorderRowButton* m_start = nullptr;
    RecorderRowButton* m_adjust = nullptr;
    RecorderSettleGate* m_handRow = nullptr;
    QWidget* m_more = nullptr;
    QWidget* m_close = nullptr;
    QTimer m_spin;
    qreal m_spinPhase = 0;
};

} // namespace nuvaro::recorder
