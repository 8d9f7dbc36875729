/*
 * A control owns its backend side, destroyed along with the control.
 */
#include "Backend.h"

TControl::TControl(std::unique_ptr<forms::ControlImpl> impl) : impl_(std::move(impl)) {}

TControl::~TControl() = default;
