function kind = fusion_kind(name)
% FUSION_KIND  What the core says of a fusion kind, for the toolbox to ask rather than restate.
%
%   KINDS = FUSION_KIND() lists the kinds the core knows (FUSIONBOUND's
%   'kinds'); KIND = FUSION_KIND(NAME) is the one called NAME ('chain',
%   'all', 'group', the values of 'Fusion'). Each has the fields
%     name      its name
%     limit     'constant' (lambda2 = Inf ties the layers to one value) or
%               'zero' (it removes the pair from every layer)
%     ordered   true where the fusion ties each layer to its neighbours:
%               changes are read from one layer to the next, else between
%               every pair of layers
%     values    true where the layers share values (a 'constant' limit),
%               so that values that differ are a change; false where they
%               share only which edges exist
%     bounding  true where lambda2 > 0 alone bounds every pair (a 'zero'
%               limit), so that a minimiser exists without lambda1
%   The list is read from the module once per session.
  persistent kinds
  if isempty(kinds)
    kinds = fusionbound('kinds');
    for i = 1:numel(kinds)
      kinds(i).values = strcmp(kinds(i).limit, 'constant');
      kinds(i).bounding = strcmp(kinds(i).limit, 'zero');
    end
  end
  if nargin == 0
    kind = kinds;
    return;
  end
  kind = kinds(strcmp({kinds.name}, name));
  if isempty(kind)
    error('fusion_kind:unknown', 'no fusion kind ''%s''; the kinds are %s.', name, ...
          strjoin(cellfun(@(s) ['''' s ''''], {kinds.name}, 'UniformOutput', false), ', '));
  end
end
