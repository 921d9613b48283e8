// The navigation: groups, tabs and their icons, in the order the sidebar shows them.
import {
  type LucideIcon,
  Building,
  Download,
  House,
  Images,
  Layers,
  LifeBuoy,
  Newspaper,
  Package,
  Settings,
  ShieldCheck,
  SlidersVertical,
  Trophy,
  Wrench,
  Zap,
} from 'lucide-preact';

export type TabId =
  | 'inicio'
  | 'novedades'
  | 'ciudad'
  | 'ranking'
  | 'optimizar'
  | 'graficos'
  | 'perfiles'
  | 'instalar'
  | 'mods'
  | 'reparar'
  | 'crashes'
  | 'galeria'
  | 'confianza'
  | 'ajustes';

export interface NavItem {
  id: TabId;
  label: string;
  icon: LucideIcon;
}

export interface NavGroup {
  title: string;
  items: NavItem[];
}

export const NAV_GROUPS: readonly NavGroup[] = [
  {
    title: 'Jugar',
    items: [
      { id: 'inicio', label: 'Inicio', icon: House },
      { id: 'novedades', label: 'Novedades', icon: Newspaper },
      { id: 'ciudad', label: 'Mi ciudad', icon: Building },
      { id: 'ranking', label: 'Ranking', icon: Trophy },
    ],
  },
  {
    title: 'Rendimiento',
    items: [
      { id: 'optimizar', label: 'Optimizar', icon: Zap },
      { id: 'graficos', label: 'Gráficos', icon: SlidersVertical },
      { id: 'perfiles', label: 'Perfiles', icon: Layers },
    ],
  },
  {
    title: 'Contenido',
    items: [
      { id: 'instalar', label: 'Instalar FiveM', icon: Download },
      { id: 'mods', label: 'Mods', icon: Package },
      { id: 'reparar', label: 'Reparar', icon: Wrench },
      { id: 'crashes', label: 'Crashes', icon: LifeBuoy },
    ],
  },
  {
    title: 'Sistema',
    items: [
      { id: 'galeria', label: 'Galería', icon: Images },
      { id: 'confianza', label: 'Confianza', icon: ShieldCheck },
      { id: 'ajustes', label: 'Ajustes', icon: Settings },
    ],
  },
];
