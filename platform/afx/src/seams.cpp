#include "seams.h"

namespace afx::detail {

Seams& TestSeams() {
    static auto* seams = new Seams;  // never destroyed: worker threads may outlive exit
    return *seams;
}

}  // namespace afx::detail
