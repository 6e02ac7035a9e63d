// Keeps the core library non-empty until the first numerical unit lands.
namespace sorvanti {
int coreLibraryPlaceholder() { return 0; }
}  // namespace sorvanti
