#include "gui/widgets/ExpressionCheck.h"

#include <mutex>
#include <thread>

#include "core/filters/FilterExpression.h"

namespace quillon {

// What a check's thread shares with the object: the object is told only while it lives.
struct ExpressionCheck::Shared {
    std::mutex guard;
    ExpressionCheck* owner = nullptr;
};

ExpressionCheck::ExpressionCheck(QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

ExpressionCheck::~ExpressionCheck() {
    std::lock_guard<std::mutex> lock(shared_->guard);
    shared_->owner = nullptr;
}

void ExpressionCheck::Check(int linkType, const QString& expression) {
    const std::uint64_t number = ++latest_;
    running_ = true;
    std::thread([shared = shared_, number, linkType, expression] {
        std::string error;
        std::shared_ptr<const FilterProgram> program;
        if (!TrimmedExpression(expression.toStdString()).empty())
            program = FilterProgram::Compile(linkType, expression.toStdString(), error);
        const QString fault = QString::fromStdString(error);
        std::lock_guard<std::mutex> lock(shared->guard);
        if (shared->owner == nullptr) {
            return;
        }
        // Queued to the object's thread; an event still queued when the object goes is dropped.
        QMetaObject::invokeMethod(
            shared->owner,
            [owner = shared->owner, number, expression, fault, program] {
                if (number != owner->latest_) {
                    return;
                }
                owner->running_ = false;
                owner->program_ = program;
                emit owner->Checked(expression, fault);
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace quillon
