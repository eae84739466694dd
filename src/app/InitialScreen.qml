pragma ComponentBehavior: Bound
import QtQuick
import Veltrana
import Veltrana.Style

// The start-up screen: logo, name, the current stage and the update's progress. It takes no input.
ScreenPage {
    id: page
    objectName: "initialScreen"
    pageState: screenState
    title: "Veltrana"

    InitialScreenState {
        id: screenState
        objectName: "initialState"
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(440, page.width - 48)
        spacing: 16

        Image {
            objectName: "logo"
            anchors.horizontalCenter: parent.horizontalCenter
            source: "image://veltrana/logo"
            sourceSize.width: 128
            sourceSize.height: 128
            fillMode: Image.PreserveAspectFit
            Accessible.ignored: true
        }

        Text {
            textFormat: Text.PlainText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Veltrana"
            font.family: Type.headlineMedium.family
            font.pixelSize: Type.headlineMedium.pixelSize
            font.weight: 800
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Text {
            objectName: "stageText"
            textFormat: Text.PlainText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: screenState.stage
            font: Type.bodyLarge
            color: Theme.onSurfaceVariant
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Item {
            width: parent.width
            height: 48

            Column {
                anchors.centerIn: parent
                width: parent.width
                spacing: 8
                visible: screenState.progressKnown

                LinearProgress {
                    objectName: "downloadBar"
                    width: parent.width
                    value: screenState.progressFraction
                    Accessible.name: screenState.progressText
                }

                Text {
                    objectName: "byteLine"
                    textFormat: Text.PlainText
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: screenState.progressText
                    font: Type.bodySmall
                    color: Theme.onSurfaceVariant
                }
            }

            CircularProgress {
                objectName: "busyIndicator"
                anchors.centerIn: parent
                visible: !screenState.progressKnown
                indeterminate: true
                size: 40
                Accessible.name: screenState.stage
            }
        }
    }
}
