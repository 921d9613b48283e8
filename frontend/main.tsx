import { render } from 'preact';
import './styles/fonts.css';
import './styles/theme.css';
import './styles/shell.css';
import './styles/home.css';
import './styles/sections.css';
import './styles/install.css';
import './styles/mods.css';
import './styles/repair.css';
import './styles/settings.css';
import './styles/optimize.css';
import './styles/graphics.css';
import './styles/profiles.css';
import { App } from './app/App';

render(<App />, document.getElementById('root')!);
