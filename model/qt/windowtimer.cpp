/*
 * A sync restarts or stops the QTimer only when the model's generation has changed.
 */
#include "model/qt/windowtimer.h"

namespace rn {

QtWindowTimer::QtWindowTimer(const WindowTimer &model, std::function<void()> tick) : m_model(model)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(tick));
}

void QtWindowTimer::sync()
{
    // m_generation is empty before the first call, which therefore always applies the model; a
    // repeat leaves the countdown undisturbed.
    if (m_generation == m_model.generation)
        return;
    m_generation = m_model.generation;
    if (m_model.ticking())
        m_timer.start(m_model.interval);
    else
        m_timer.stop();
}

} // namespace rn
