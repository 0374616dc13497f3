#include "platform/Fold.h"

namespace vigla::fold {

Step next(Stage stage, Event event)
{
    switch (event) {
    case Event::Ok:
        return { Stage::Asked, Action::Minimise };
    case Event::OkUnseen:
        return { Stage::Silent, Action::Minimise };
    case Event::Return:
        return { Stage::Shown, Action::None };
    case Event::ManagerFolded:
        // Ok's answer, or the manager's own button or a task bar; a window we withdrew stays so.
        return { stage == Stage::Hidden ? Stage::Hidden : Stage::Folded, Action::None };
    case Event::StateMinimised:
        // Ok's own request is no answer: only a change from outside while up folds.
        return { stage == Stage::Shown ? Stage::Folded : stage, Action::None };
    case Event::KeyboardLost:
        // A compositor that folds the toplevel takes the keyboard from it; elsewhere the user
        // merely moved to another window.
        return { stage == Stage::Asked ? Stage::Folded : stage, Action::None };
    case Event::ManagerUnfolded:
    case Event::StateNormal:
        // Taken back by the user; before Ok's answer, Normal is only the state the request found.
        return { stage == Stage::Folded ? Stage::Shown : stage, Action::None };
    case Event::KeyboardBack:
        // The only sign that the user took the window back from the compositor's fold.
        return { stage == Stage::Folded || stage == Stage::Silent ? Stage::Shown : stage, Action::None };
    case Event::CheckEnded:
        // No fold by then, none will come.
        if (stage == Stage::Asked)
            return { Stage::Hidden, Action::Hide };
        return { stage, Action::None };
    }
    return { stage, Action::None };
}

} // namespace vigla::fold
