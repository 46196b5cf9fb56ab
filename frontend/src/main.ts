import { mount } from 'svelte';
import LauncherPage from './components/LauncherPage.svelte';
import './styles/base.css';
import './styles/controls.css';

mount(LauncherPage, { target: document.getElementById('app')! });
