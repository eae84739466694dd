pragma ComponentBehavior: Bound
import QtQuick
import Veltrana.Style

// The news: three fixed items under the title, scrolling when they do not fit.
Rectangle {
    id: news
    color: Theme.surface

    Text {
        id: title
        textFormat: Text.PlainText
        x: 20
        y: 24
        text: "Новости"
        font.family: Type.family
        font.pixelSize: 24
        font.weight: Font.Black
        color: Theme.onSurface
    }

    ListView {
        id: list
        objectName: "newsList"
        anchors.top: title.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        x: 20
        width: news.width - 32
        clip: true
        spacing: 12
        bottomMargin: 20
        boundsBehavior: Flickable.StopAtBounds
        model: ListModel {
            ListElement {
                title: "Veltrana 0.0.1"
                text: "Первое подключение UE5-клиента к собственному серверу уже работает."
                icon: "rocket_launch"
            }
            ListElement {
                title: "Мастер-лист онлайн"
                text: "Статус и количество игроков обновляются автоматически."
                icon: "monitor_heart"
            }
            ListElement {
                title: "Следующий этап"
                text: "Вывод серверного сообщения «Добро пожаловать в Veltrana» внутри игры."
                icon: "forum"
            }
        }
        delegate: Card {
            id: item
            required property string title
            required property string text
            required property string icon
            width: list.width - 8
            color: Theme.surfaceContainer

            Column {
                width: parent.width
                spacing: 8

                Icon {
                    name: item.icon
                    variant: "outlined"
                    color: Theme.primary
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: item.title
                    font.family: Type.family
                    font.pixelSize: 16
                    font.weight: Font.ExtraBold
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: item.text
                    font: Type.bodySmall
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    lineHeight: Type.bodySmallLineHeight
                    lineHeightMode: Text.FixedHeight
                }
            }
        }
        ScrollBar.vertical: ScrollBar {}
    }
}
