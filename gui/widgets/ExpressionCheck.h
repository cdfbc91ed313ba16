#pragma once
// Compiles filter expressions on threads of their own, since libpcap looks the names in them up
// and a resolver may take many seconds: the window only ever hears the answer, for the latest
// expression asked about. A check still running when its owner goes is left to end on its own
// and its answer is dropped.

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

namespace quillon {

class FilterProgram;

class ExpressionCheck : public QObject {
    Q_OBJECT
  public:
    explicit ExpressionCheck(QObject* parent = nullptr);
    ~ExpressionCheck() override;

    // Compiles `expression` for frames of libpcap link type `linkType` on a thread of its own;
    // Checked follows on this object's thread unless another Check came meanwhile.
    void Check(int linkType, const QString& expression);
    // True from Check until its answer has been given.
    bool Running() const { return running_; }
    // The program of the last answer; null when it was a failure or the expression empty.
    std::shared_ptr<const FilterProgram> Program() const { return program_; }

  signals:
    // `fault`: libpcap's text, empty when `expression` compiled.
    void Checked(const QString& expression, const QString& fault);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const FilterProgram> program_;
    std::uint64_t latest_ = 0;
    bool running_ = false;
};

}  // namespace quillon
