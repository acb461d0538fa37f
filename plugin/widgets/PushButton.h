#ifndef KRV_WIDGETS_PUSHBUTTON_H
#define KRV_WIDGETS_PUSHBUTTON_H

// A momentary boolean: 1 while held, 0 on release, pushed to the PLC at once and again every
// emitInterval milliseconds while held. It shows no value.
//
// PushButton.cpp holds the frame shared by every HMI widget (construction, binding accessors, ds2ui and
// ui2ds, which do nothing beyond their guards, destruction); the button behaviour (press, release, push
// and the emit interval) is in PushButtonBehaviour.cpp.

#include <memory>
#include <string>

#include <QPushButton>
#include <QString>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QTimer;

namespace KRV {
namespace Widgets {

class PushButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int emitInterval READ emitInterval WRITE setEmitInterval NOTIFY emitIntervalChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    static constexpr int DEFAULT_EMIT_INTERVAL_MS = 200;

    explicit PushButton(QWidget* parent = nullptr);
    ~PushButton() override;

    std::shared_ptr<DataStore> dataStore();
    PushButton& setDataStore(std::shared_ptr<DataStore> ds);
    PushButton& setVariableName(const std::string& name);
    PushButton& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    int emitInterval() const;
    void setEmitInterval(int value);
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);

signals:
    void variableChanged(QString name);
    void emitIntervalChanged(int value);
    void emitTimerExpired();
    void traceChanged(bool value);
    void refreshChanged(int value);

public slots:
    void buttonPressed();
    void buttonReleased();
    void emitValue();
    void ui2ds();
    void ds2ui();

private:
    WidgetInfoPtr m_winfo;
    int m_emit_interval;
    bool m_pressed_timer_set;
    QTimer* m_pressed_timer;
    bool m_pressed;
    bool m_current_value;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
