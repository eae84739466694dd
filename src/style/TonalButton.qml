import Veltrana.Style

// The medium-emphasis button: secondary container, on-secondary-container content.
ButtonBase {
    containerColor: Theme.secondaryContainer
    contentColor: Theme.onSecondaryContainer
}
