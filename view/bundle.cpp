// The view bundle's executable. Its only work is to register the factory and the view by name
// when the host loads it, so that both belong to this bundle; their code lives in the view
// library beside it.
#include "view/CocoaView.h"
#include "view/CocoaViewFactory.h"

NS_REGISTER_CLASS(OrvaneVrell_CocoaViewFactory);
NS_REGISTER_CLASS(OrvaneVrell_CocoaView);
